#include "RAVIX/core/Storage/BackgroundContext.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSqlDatabase>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace ravix {

namespace {

QString nextConnectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("UserInfo-background-%1").arg(++counter);
}

} // namespace

// Runs the queue's jobs on its thread each time an event wakes it, and tells the store's thread when the
// queue has ended.
class BackgroundContext::Anchor final : public QObject
{
public:
    explicit Anchor(BackgroundContext& queue)
        : m_queue(queue)
    {
    }

    bool event(QEvent* event) override
    {
        bool wake = false;
        {
            // The wake-up was made before its job was queued under this lock: taking it orders both
            // before what follows (Qt's event queue hands the event over under a lock of its own).
            const std::lock_guard lock(m_queue.m_jobsLock);
            wake = event->type() == QEvent::User;
        }
        if (!wake)
            return QObject::event(event);
        m_queue.runJobs();
        return true;
    }

    // Under the queue's lock.
    std::condition_variable endedChange;
    bool hasEnded = false;

private:
    BackgroundContext& m_queue;
};

BackgroundContext::BackgroundContext(QString path, QString sharedConnection)
    : m_path(std::move(path))
    , m_connectionName(m_path.isEmpty() ? std::move(sharedConnection) : nextConnectionName())
    , m_ownConnection(!m_path.isEmpty())
    , m_anchor(std::make_unique<Anchor>(*this))
{
    if (!m_ownConnection)
        return;
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("UserInfo-background"));
    m_anchor->moveToThread(m_thread.get());
    m_thread->start();
}

BackgroundContext::~BackgroundContext()
{
    if (!m_thread) {
        m_context.reset();
        return;
    }
    // The jobs queued before run first; the connection is closed on the thread that used it, which then
    // ends. The queue's lock, not only the thread's end, orders all it did before what follows here.
    auto& anchor = static_cast<Anchor&>(*m_anchor);
    post([this, &anchor] {
        m_context.reset();
        {
            QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
            if (db.isValid())
                db.close();
        }
        QSqlDatabase::removeDatabase(m_connectionName);
        m_anchor->moveToThread(nullptr);
        QThread::currentThread()->quit();
        const std::lock_guard lock(m_jobsLock);
        anchor.hasEnded = true;
        anchor.endedChange.notify_one();
    });
    {
        std::unique_lock lock(m_jobsLock);
        anchor.endedChange.wait(lock, [&anchor] { return anchor.hasEnded; });
    }
    m_thread->wait();
}

void BackgroundContext::post(std::function<void()> job)
{
    auto* wake = new QEvent(QEvent::User);
    {
        const std::lock_guard lock(m_jobsLock);
        m_jobs.push_back(std::move(job));
    }
    QCoreApplication::postEvent(m_anchor.get(), wake);
}

void BackgroundContext::runJobs()
{
    // One job per event, in the order they were posted.
    std::function<void()> job;
    {
        const std::lock_guard lock(m_jobsLock);
        if (m_jobs.empty())
            return;
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
    }
    job();
}

ManagedObjectContext& BackgroundContext::context()
{
    if (!m_context) {
        if (m_ownConnection) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
            db.setDatabaseName(m_path);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
            db.open(); // a failure shows in the first statement, as the store's own errors do
        }
        m_context = std::make_unique<ManagedObjectContext>(m_connectionName);
    }
    return *m_context;
}

} // namespace ravix
