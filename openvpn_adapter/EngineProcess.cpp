#include "openvpn_adapter/EngineProcess.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

#include "openvpn_adapter/OpenVPNAdapterLog.h"
#include "platform/log/StepTimes.h"
#include "platform/sandbox/ChildDescriptors.h"
#include "platform/sandbox/SystemCallFilter.h"

namespace ravix {

namespace {

constexpr int kFinishWaitMs = 2000;

// Made once per process, before any fork: libseccomp allocates.
std::shared_ptr<const platform::sandbox::SystemCallFilter> engineFilter()
{
    static const std::shared_ptr<const platform::sandbox::SystemCallFilter> filter =
            []() -> std::shared_ptr<const platform::sandbox::SystemCallFilter> {
        try {
            return std::make_shared<const platform::sandbox::SystemCallFilter>(
                    platform::sandbox::SystemCallFilter::forProgram(
                            platform::sandbox::SystemCallFilter::Program::Engine));
        } catch (const std::exception& error) {
            qCWarning(lcOpenVPN) << error.what();
            return nullptr;
        }
    }();
    return filter;
}

} // namespace

void EngineProcess::prepare()
{
    (void)engineFilter();
}

EngineProcess::EngineProcess(QObject* parent)
    : QObject(parent)
{
    m_retireTimer.setSingleShot(true);
    QObject::connect(&m_retireTimer, &QTimer::timeout, this, &EngineProcess::onRetireTimeout);
}

EngineProcess::~EngineProcess()
{
    stopNow();
}

std::optional<QString> EngineProcess::start(const QString& program, const QStringList& arguments)
{
    closeInput();
    m_optionsSent = false;
    // A socket rather than a pipe: a write to an engine that has gone fails without a SIGPIPE.
    int input[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0)
        return QStringLiteral("no socket for openvpn's options: ")
                + QString::fromLocal8Bit(std::strerror(errno));
    const auto closeBoth = [&input] {
        ::close(input[0]);
        ::close(input[1]);
    };
    m_process = new QProcess(this);
    EngineOutput* output = nullptr;
    try {
        output = new EngineOutput(m_process);
    } catch (const std::system_error& error) {
        delete std::exchange(m_process, nullptr);
        closeBoth();
        return QString::fromLocal8Bit(error.what());
    }
    m_output = output;
    m_process->setProgram(program);
    m_process->setArguments(arguments);
    m_process->setProcessChannelMode(QProcess::ForwardedChannels); // output comes through `output`
    m_process->setStandardInputFile(QProcess::nullDevice());       // replaced by the options' socket
    QProcessEnvironment environment; // nothing of ours reaches openvpn or its up program
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    m_process->setProcessEnvironment(environment);
    platform::StepTimes steps;
    const std::shared_ptr<const platform::sandbox::SystemCallFilter> filter = engineFilter();
    steps.mark("engine: filter ready");
    if (!filter) {
        delete std::exchange(m_process, nullptr);
        closeBoth();
        return QStringLiteral("the engine's system-call filter cannot be made");
    }
    const pid_t parent = getpid();
    const int childInput = input[0];
    m_process->setChildProcessModifier([parent, output, childInput, filter = filter.get()] {
        // The engine dies with us, also when we are killed; and not at all if we already are.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        output->childSetUp();
        if (dup2(childInput, STDIN_FILENO) != STDIN_FILENO)
            _exit(127);
        // The engine gets its options' socket and output pipe as its standard streams and nothing else
        // of ours (netd's socket, the management and up sockets we listen on, the member's folder).
        if (!platform::sandbox::closeOnExecFrom(STDERR_FILENO + 1))
            _exit(127);
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || !filter->apply())
            _exit(127);
    });
    output->setLineHandler([this](const QString& line) { emit outputLine(line); });
    QObject::connect(m_process, &QProcess::finished, this, &EngineProcess::onProcessEnded);
    QObject::connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            onProcessEnded(-1);
    });
    qCInfo(lcOpenVPN).noquote() << "starting" << program << arguments.join(QLatin1Char(' '));
    m_input = input[1];
    m_process->start();
    output->closeWriteEnd();
    ::close(input[0]);
    ::shutdown(m_input, SHUT_RD); // nothing comes back on it
    if (::fcntl(m_input, F_SETFL, ::fcntl(m_input, F_GETFL) | O_NONBLOCK) != 0)
        qCWarning(lcOpenVPN) << "openvpn's options are written blocking";
    return std::nullopt;
}

bool EngineProcess::waitsForOptions() const
{
    return m_process && m_input >= 0 && !m_optionsSent;
}

bool EngineProcess::sendOptions(const QByteArray& text)
{
    if (!waitsForOptions())
        return false;
    m_optionsSent = true;
    m_unwritten = text;
    return writeOptions();
}

bool EngineProcess::writeOptions()
{
    while (!m_unwritten.isEmpty()) {
        const ssize_t written = ::send(m_input, m_unwritten.constData(),
                static_cast<std::size_t>(m_unwritten.size()), MSG_NOSIGNAL);
        if (written > 0) {
            m_unwritten.remove(0, written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!m_inputNotifier) {
                m_inputNotifier = new QSocketNotifier(m_input, QSocketNotifier::Write, this);
                QObject::connect(m_inputNotifier, &QSocketNotifier::activated, this, [this] {
                    m_inputNotifier->setEnabled(false);
                    writeOptions();
                });
            }
            m_inputNotifier->setEnabled(true);
            return true;
        }
        qCWarning(lcOpenVPN) << "openvpn's options could not be written:"
                             << (written < 0 ? std::strerror(errno) : "nothing written");
        // Killed before its input ends, so that it never goes on with part of them.
        if (m_process)
            m_process->kill();
        closeInput();
        return false;
    }
    closeInput(); // the end of its options: the engine goes on
    return true;
}

void EngineProcess::closeInput()
{
    if (QSocketNotifier* notifier = std::exchange(m_inputNotifier, nullptr)) {
        notifier->setEnabled(false);
        notifier->deleteLater(); // this may run in its own signal
    }
    if (m_input >= 0)
        ::close(std::exchange(m_input, -1));
    m_unwritten.clear();
}

void EngineProcess::onProcessEnded(int exitCode)
{
    if (waitsForOptions()) {
        // Never started its run: nothing of a connection ended.
        closeInput();
        QProcess* process = std::exchange(m_process, nullptr);
        process->disconnect(this);
        process->deleteLater();
        if (m_output)
            m_output->setLineHandler({});
        m_output = nullptr;
        emit waitingEnded();
        return;
    }
    closeInput();
    emit finished(exitCode);
}

bool EngineProcess::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

qint64 EngineProcess::pid() const
{
    return isRunning() ? m_process->processId() : 0;
}

bool EngineProcess::crashed() const
{
    return m_process && m_process->exitStatus() == QProcess::CrashExit;
}

void EngineProcess::drainOutput()
{
    if (m_output)
        m_output->drain();
}

void EngineProcess::terminate()
{
    if (m_input >= 0) {
        kill();
        return;
    }
    if (m_process)
        m_process->terminate();
}

void EngineProcess::kill()
{
    if (m_process)
        m_process->kill();
    closeInput();
}

void EngineProcess::retire()
{
    QProcess* process = std::exchange(m_process, nullptr);
    if (!process)
        return;
    process->disconnect(this);
    if (m_output)
        m_output->setLineHandler({}); // still read, so that the engine never blocks on its output
    m_output = nullptr;
    const bool partOfItsOptions = m_input >= 0;
    if (partOfItsOptions && process->state() != QProcess::NotRunning)
        process->kill();
    closeInput();
    if (process->state() == QProcess::NotRunning) {
        delete process;
        return;
    }
    // Only the last engine is waited for: one that was retired before is let go.
    if (m_retired)
        releaseRetired();
    m_retired = process;
    m_retiredKilled = partOfItsOptions;
    QObject::connect(process, &QProcess::finished, this, &EngineProcess::onRetiredFinished);
    if (!partOfItsOptions)
        process->terminate();
    m_retireTimer.start(kFinishWaitMs);
}

void EngineProcess::onRetireTimeout()
{
    if (!m_retired)
        return;
    if (!m_retiredKilled) {
        m_retiredKilled = true;
        m_retired->kill();
        m_retireTimer.start(kFinishWaitMs);
        return;
    }
    qCWarning(lcOpenVPN) << "the old openvpn did not end after SIGKILL; starting the new one anyway";
    releaseRetired();
    emit retiredEnded();
}

void EngineProcess::onRetiredFinished()
{
    m_retireTimer.stop();
    if (m_retired) {
        m_retired->disconnect(this);
        m_retired->deleteLater();
        m_retired = nullptr;
    }
    emit retiredEnded();
}

void EngineProcess::releaseRetired()
{
    // Deleting a running QProcess waits for it: the object goes once its process has. Meanwhile the
    // application object holds it, so that one still dying when the process ends is reaped then.
    QProcess* process = std::exchange(m_retired, nullptr);
    m_retireTimer.stop();
    process->disconnect(this);
    QCoreApplication* app = QCoreApplication::instance();
    process->setParent(app && app->thread() == process->thread() ? app : nullptr);
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
}

void EngineProcess::release()
{
    closeInput();
    if (m_process) {
        m_process->deleteLater();
        m_process = nullptr;
    }
}

void EngineProcess::stopNow()
{
    m_retireTimer.stop();
    const bool partOfItsOptions = m_input >= 0;
    if (partOfItsOptions && m_process && m_process->state() != QProcess::NotRunning)
        m_process->kill(); // the retired engine got its options whole
    closeInput();
    for (QProcess* process : {std::exchange(m_process, nullptr), std::exchange(m_retired, nullptr)}) {
        if (!process)
            continue;
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(kFinishWaitMs)) {
                process->kill();
                process->waitForFinished(kFinishWaitMs);
            }
        }
        delete process;
    }
    m_output = nullptr;
}

} // namespace ravix
