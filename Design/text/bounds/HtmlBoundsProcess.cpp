#include "Design/text/bounds/HtmlBoundsProcess.h"

#include <algorithm>
#include <utility>

#include <QCache>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHash>
#include <QProcess>

#include "Design/text/bounds/HtmlBodyBounds.h"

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

} // namespace

HtmlBoundsProcess::HtmlBoundsProcess(QObject* parent)
    : QObject(parent)
{
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(kDeadlineMs);
    connect(&m_deadline, &QTimer::timeout, this, [this] { fail(QStringLiteral("no answer in time")); });
}

HtmlBoundsProcess::~HtmlBoundsProcess()
{
    if (!m_key.isEmpty() && running().value(m_key) == this)
        running().remove(m_key);
    if (m_process) {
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

void HtmlBoundsProcess::start(const QString& html)
{
    if (m_process || m_done || !m_key.isEmpty())
        return;
    QString source = html;
    if (source.size() > HtmlBodyBounds::kMaxSourceChars) {
        m_sourceCut = true;
        source.truncate(HtmlBodyBounds::kMaxSourceChars);
        if (source.back().isHighSurrogate())
            source.chop(1);
    }
    const QByteArray bytes = source.toUtf8();
    m_key = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    if (const QByteArray* cached = answers().object(m_key)) {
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
        running().remove(m_key);
        m_process->deleteLater();
        const QByteArray structure = std::exchange(m_answer, {});
        answers().insert(m_key, new QByteArray(structure), std::max<qsizetype>(1, structure.size()));
        answer(structure);
    });
    m_deadline.start();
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
    m_answer.clear();
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
        // Reaped when it has ended: QProcess waits for it without blocking this thread.
        connect(m_process, &QProcess::finished, m_process, &QObject::deleteLater);
        if (m_process->state() == QProcess::NotRunning)
            m_process->deleteLater();
    }
    // Told from the event loop, also when start() failed at once.
    QMetaObject::invokeMethod(
            this, [this, reason] { emit failed(reason); }, Qt::QueuedConnection);
}

} // namespace ravix
