#include "Design/text/bounds/HtmlBoundsProcess.h"

#include <QCoreApplication>
#include <QProcess>

#include "Design/text/bounds/HtmlBodyBounds.h"

namespace ravix {

HtmlBoundsProcess::HtmlBoundsProcess(QObject* parent)
    : QObject(parent)
{
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(kDeadlineMs);
    connect(&m_deadline, &QTimer::timeout, this, [this] { fail(QStringLiteral("no answer in time")); });
}

HtmlBoundsProcess::~HtmlBoundsProcess()
{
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

void HtmlBoundsProcess::start(const QString& html)
{
    if (m_process || m_done)
        return;
    QString source = html;
    if (source.size() > HtmlBodyBounds::kMaxSourceChars) {
        m_sourceCut = true;
        source.truncate(HtmlBodyBounds::kMaxSourceChars);
        if (source.back().isHighSurrogate())
            source.chop(1);
    }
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
        m_done = true;
        m_deadline.stop();
        m_process->deleteLater();
        emit bounded(std::exchange(m_answer, {}));
    });
    m_deadline.start();
    process->start(QIODevice::ReadWrite);
    process->write(source.toUtf8());
    process->closeWriteChannel();
}

void HtmlBoundsProcess::fail(const QString& reason)
{
    if (m_done)
        return;
    m_done = true;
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
