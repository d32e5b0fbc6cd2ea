#include "RAVIX/core/Storage/BackgroundContext.h"

#include <QMetaObject>
#include <QSqlDatabase>

#include <atomic>

namespace ravix {

namespace {

QString nextConnectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("UserInfo-background-%1").arg(++counter);
}

} // namespace

BackgroundContext::BackgroundContext(QString path, QString sharedConnection)
    : m_path(std::move(path))
    , m_connectionName(m_path.isEmpty() ? std::move(sharedConnection) : nextConnectionName())
    , m_ownConnection(!m_path.isEmpty())
    , m_anchor(std::make_unique<QObject>())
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
    // The jobs queued before run first; the connection is closed on the thread that used it.
    QMetaObject::invokeMethod(
            m_anchor.get(),
            [this] {
                m_context.reset();
                {
                    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
                    if (db.isValid())
                        db.close();
                }
                QSqlDatabase::removeDatabase(m_connectionName);
                m_anchor->moveToThread(nullptr);
            },
            Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

void BackgroundContext::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(m_anchor.get(), std::move(job), Qt::QueuedConnection);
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
