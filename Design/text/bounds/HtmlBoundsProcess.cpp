/*
 * Gets the bounded structure of a notice body from a child program, or from work already done on
 * the same text. start() cuts and hashes the source, then takes a cached answer, joins an object
 * whose program is running on the same bytes, or calls run(). run() feeds the program through its
 * standard input and collects its output while two timers watch it. The outcome goes through
 * answer() or fail(), where m_done lets only the first one count. The cache and the table of
 * running objects are shared by the objects of this class and keyed by the hash.
 */
#include "Design/text/bounds/HtmlBoundsProcess.h"

#include <algorithm>
#include <utility>

#include <QCache>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QProcess>

#include "Design/text/bounds/HtmlBodyBounds.h"

#include <unistd.h>

namespace ravix {

namespace {

// The answers of bodies bounded in this process, by the hash of their source, and the objects bounding
// one right now. Used on the main thread only.
QCache<QByteArray, QByteArray>& answers()
{
    static QCache<QByteArray, QByteArray> cache{qsizetype(HtmlBoundsProcess::kCachedBytes)};
    return cache;
}

QHash<QByteArray, QPointer<HtmlBoundsProcess>>& running()
{
    static QHash<QByteArray, QPointer<HtmlBoundsProcess>> table;
    return table;
}

int programsStarted = 0;

constexpr int kProgressCheckMs = 250;

} // namespace

HtmlBoundsProcess::HtmlBoundsProcess(QObject* parent)
    : QObject(parent)
{
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(kDeadlineMs);
    connect(&m_deadline, &QTimer::timeout, this, [this] { fail(QStringLiteral("no answer in time")); });
    m_progress.setInterval(kProgressCheckMs);
    connect(&m_progress, &QTimer::timeout, this, &HtmlBoundsProcess::checkProgress);
}

HtmlBoundsProcess::~HtmlBoundsProcess()
{
    // An object waiting for another has the same key, but that entry is the other's and must stay.
    // An own entry has to go before QObject's destructor emits destroyed(), on which a waiting
    // object enters itself under this key.
    if (!m_key.isEmpty() && running().value(m_key) == this)
        running().remove(m_key);
    if (m_process) {
        // Disconnected first, since waitForFinished() would otherwise deliver finished() to an
        // object being destroyed.
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(1000); // reaped: it was killed
    }
}

QString HtmlBoundsProcess::programPath()
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kProgramName);
}

QProcessEnvironment HtmlBoundsProcess::environment()
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return environment;
}

int HtmlBoundsProcess::startedPrograms()
{
    return programsStarted;
}

qint64 HtmlBoundsProcess::processorTimeMs(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The command name, in parentheses, may hold spaces: the fields are counted after its end.
    const QByteArray line = file.readAll();
    const qsizetype end = line.lastIndexOf(')');
    if (end < 0)
        return -1;
    const QList<QByteArray> fields = line.mid(end + 2).split(' ');
    // utime and stime: fields 14 and 15 of the line, 12 and 13 after the name.
    if (fields.size() < 13)
        return -1;
    static const long ticks = ::sysconf(_SC_CLK_TCK);
    // Ticks to milliseconds: at 100 ticks a second, 150 + 50 ticks give 200 * 1000 / 100 = 2000.
    // Multiplying before dividing keeps the fractions of a second.
    return (fields[11].toLongLong() + fields[12].toLongLong()) * 1000 / std::max(ticks, 1L);
}

void HtmlBoundsProcess::checkProgress()
{
    if (!m_process || m_process->state() != QProcess::Running)
        return;
    const qint64 used = processorTimeMs(m_process->processId());
    if (used < 0)
        return; // ending: its finished() follows
    // The limit is 4 * 1000 + 1000 = 5000 ms: the extra second lets the program end by its own
    // bound first.
    if (used > kChildCpuSeconds * 1000 + 1000) {
        fail(QStringLiteral("more than %1 s of processor time").arg(kChildCpuSeconds));
        return;
    }
    // Idle time is counted in checks, not measured: 40 checks of 250 ms in a row without growth
    // reach the 10000 ms of kStalledMs, and growth starts the count anew.
    m_idleMs = used > m_cpuMs ? 0 : m_idleMs + kProgressCheckMs;
    m_cpuMs = used;
    if (m_idleMs >= kStalledMs)
        fail(QStringLiteral("no processor time for %1 s").arg(kStalledMs / 1000));
}

void HtmlBoundsProcess::start(const QString& html)
{
    // The key is set whichever way the first call takes, so it also turns away a second call while
    // this object waits without a program.
    if (m_process || m_done || !m_key.isEmpty())
        return;
    QString source = html;
    if (source.size() > HtmlBodyBounds::kMaxSourceChars) {
        m_sourceCut = true;
        source.truncate(HtmlBodyBounds::kMaxSourceChars);
        // The cut can fall inside a surrogate pair, and a high half left alone at the end has no
        // valid UTF-8 form.
        if (source.back().isHighSurrogate())
            source.chop(1);
    }
    const QByteArray bytes = source.toUtf8();
    m_key = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    if (const QByteArray* cached = answers().object(m_key)) {
        // Queued so that bounded() is not emitted inside start(). The structure is captured by
        // value because the cache may drop its entry before the call runs.
        QMetaObject::invokeMethod(
                this, [this, structure = *cached] { answer(structure); }, Qt::QueuedConnection);
        return;
    }
    if (const QPointer<HtmlBoundsProcess> other = running().value(m_key)) {
        connect(other, &HtmlBoundsProcess::bounded, this, &HtmlBoundsProcess::answer);
        connect(other, &HtmlBoundsProcess::failed, this, &HtmlBoundsProcess::fail);
        // Bounded apart should the other object go first.
        connect(other, &QObject::destroyed, this, [this, bytes] {
            if (!m_done)
                run(bytes);
        });
        return;
    }
    run(bytes);
}

void HtmlBoundsProcess::answer(const QByteArray& structure)
{
    if (m_done)
        return;
    m_done = true;
    m_deadline.stop();
    m_progress.stop();
    emit bounded(structure);
}

void HtmlBoundsProcess::run(const QByteArray& source)
{
    running().insert(m_key, this);
    ++programsStarted;
    auto* process = new QProcess(this);
    m_process = process;
    process->setProgram(programPath());
    process->setStandardErrorFile(QProcess::nullDevice()); // Qt's warnings about the markup
    process->setProcessEnvironment(environment());
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            fail(QStringLiteral("cannot start ") + programPath() + QStringLiteral(": ")
                    + m_process->errorString());
    });
    connect(process, &QProcess::readyReadStandardOutput, this, [this] {
        m_answer += m_process->readAll();
        if (m_answer.size() > kMaxAnswerBytes)
            fail(QStringLiteral("answered more than %1 bytes").arg(kMaxAnswerBytes));
    });
    connect(process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        m_answer += m_process->readAll();
        if (status != QProcess::NormalExit)
            fail(QStringLiteral("ended by signal"));
        else if (code != 0)
            fail(QStringLiteral("exit status %1").arg(code));
        else if (m_answer.size() > kMaxAnswerBytes)
            fail(QStringLiteral("answered more than %1 bytes").arg(kMaxAnswerBytes));
        if (m_done)
            return;
        // The entry goes and the cache is filled before answer(), so a slot of bounded() that
        // starts the same body finds the cached structure.
        running().remove(m_key);
        m_process->deleteLater();
        const QByteArray structure = std::exchange(m_answer, {});
        // An empty answer still costs 1. The largest accepted answer, 16 MiB, equals the cache's
        // limit, so it fits by pushing out the others.
        answers().insert(m_key, new QByteArray(structure), std::max<qsizetype>(1, structure.size()));
        answer(structure);
    });
    // Both timers run before the process starts, because start() may report a failure from within:
    // fail() then stops them. It only marks the process for deletion, so the calls after start()
    // still have a live object.
    m_deadline.start();
    m_progress.start();
    process->start(QIODevice::ReadWrite);
    process->write(source);
    process->closeWriteChannel();
}

void HtmlBoundsProcess::fail(const QString& reason)
{
    if (m_done)
        return;
    m_done = true;
    if (running().value(m_key) == this)
        running().remove(m_key);
    m_deadline.stop();
    m_progress.stop();
    m_answer.clear();
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
        // Reaped when it has ended: QProcess waits for it without blocking this thread.
        connect(m_process, &QProcess::finished, m_process, &QObject::deleteLater);
        // A process that never started, or whose finished() is being delivered now, will not emit
        // it again.
        if (m_process->state() == QProcess::NotRunning)
            m_process->deleteLater();
    }
    // Told from the event loop, also when start() failed at once.
    QMetaObject::invokeMethod(
            this, [this, reason] { emit failed(reason); }, Qt::QueuedConnection);
}

} // namespace ravix
