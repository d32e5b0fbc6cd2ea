#include "platform/netext/netd/TunnelSupervisor.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <vector>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/files/UniqueFd.h"
#include "platform/netext/wire/NetextLog.h"
#include "platform/netext/wire/TunnelFrames.h"
#include "platform/netext/netd/ProfileStore.h"
#include "platform/sandbox/ChildDescriptors.h"

// TunnelSupervisor's start path: the provider's sandbox, its process and the start frame. The stop path and
// the status are in TunnelSupervisorStop.cpp, on-demand restarts in TunnelSupervisorOnDemand.cpp, network
// settings and the kill switch in TunnelSupervisorNetwork.cpp, the running provider's frames in
// TunnelSupervisorFrames.cpp.

namespace ravix::platform {

namespace {

constexpr int kProviderFd = 3;  // the provider's end of the socketpair, as `--host-fd 3`
constexpr int kStoreFd = 4;     // the member's token and status folder, as `--store-fd 4`
constexpr int kBackendCaFd = 5; // the backend certificate root trusts, as `--backend-ca-fd 5`
constexpr char kTrustedCertificateVariable[] = "RAVIX_BACKEND_CA_FILE";
constexpr int kNoGroupExitCode = 126;
constexpr std::chrono::milliseconds kStartTimeout{5000}; // forked → the provider's program runs
// A tun device still held when its provider ended is tried again, at doubling intervals, for some 40 s.
constexpr std::chrono::milliseconds kFirstDeviceRetry{20};
constexpr std::chrono::milliseconds kMaxDeviceRetry{20480};

// The providers that use each tun device, oldest first: the device belongs to the newest one's identity,
// whose engine attaches to it next, and goes with the last of them.
std::map<std::string, std::vector<ProviderIdentity>>& tunDeviceUsers()
{
    static std::map<std::string, std::vector<ProviderIdentity>> users;
    return users;
}

} // namespace

TunnelSupervisor::TunnelSupervisor(uid_t uid, TunnelProfile profile, const SupervisorEnvironment& environment,
        QObject* parent)
    : QObject(parent)
    , m_uid(uid)
    , m_profile(std::move(profile))
    , m_environment(environment)
    , m_killCall(*environment.clock)
    , m_restartCall(*environment.clock)
    , m_deviceRemoval(*environment.clock)
    , m_restartDelay(environment.firstRestartDelay)
{
    m_startTimer.setSingleShot(true);
    connect(&m_startTimer, &QTimer::timeout, this, [this] {
        if (m_process) {
            qCWarning(lcNetd) << "provider did not start in time; killing it";
            m_process->kill();
        }
    });
}

TunnelSupervisor::~TunnelSupervisor()
{
    killNow();
}

void TunnelSupervisor::start()
{
    if (!m_profile.protocolConfiguration)
        throw WireError(WireErrorCode::NotSaved, "the profile has no protocol configuration");
    if (!m_profile.isEnabled)
        throw WireError(WireErrorCode::Disabled, "the profile is disabled");
    if (m_process)
        return;
    m_restartCall.cancel();
    m_waitingForNetwork = false;
    try {
        if (wantsBlock())
            holdBlock(); // before the provider exists: nothing it starts ever runs unblocked
        spawn();
    } catch (const NetworkConfigError& error) {
        startFailed();
        throw WireError(WireErrorCode::ProviderFailed,
                std::string("the kill switch cannot be put in place: ") + error.what());
    } catch (...) {
        startFailed();
        throw;
    }
    // The settings come seconds later; what their DNS needs first is readied meanwhile.
    if (!m_dns && m_environment.makeDns)
        m_dns = m_environment.makeDns();
    if (m_dns)
        m_dns->prepare();
}

void TunnelSupervisor::startFailed()
{
    if (!wantsOnDemand()) {
        endGap();
        return;
    }
    setStatus(m_blocking ? VPNStatus::Connecting : VPNStatus::Disconnected);
    scheduleRestart();
}

void TunnelSupervisor::spawn()
{
    // A program that cannot run is refused here, while the caller still waits for an answer; the
    // rarer failures of exec itself are reported once the child has tried.
    if (access(QFile::encodeName(m_environment.providerPath).constData(), X_OK) != 0)
        throw WireError(WireErrorCode::ProviderFailed,
                std::string("cannot start the provider: ") + std::strerror(errno));
    const bool unprivileged = m_environment.identities != nullptr;
    // What needs privileges is made here, before the provider runs without them.
    UniqueFd storeFd;
    UniqueFd caFd;
    std::optional<ProviderIdentity> identity;
    if (unprivileged) {
        try {
            storeFd = sandbox::openMemberFolder(m_environment.storeBaseFolder, m_uid,
                    m_environment.identities->tunnelGroup());
            m_identity = m_environment.identities->claim();
            identity = m_identity;
            m_runtimeFolder = sandbox::makeRuntimeFolder(m_environment.runtimeBase, *identity);
            const std::string device = m_environment.tunnelDevice.toStdString();
            std::vector<ProviderIdentity>& users = tunDeviceUsers()[device];
            try {
                sandbox::prepareTunDevice(device, *identity);
            } catch (const NetworkConfigError&) {
                if (users.empty())
                    throw; // held by none of ours: the older provider's engine gives it to us when it ends
            }
            users.push_back(*identity);
            m_holdsTunDevice = true;
        } catch (const std::exception& error) {
            releaseSandbox();
            throw WireError(WireErrorCode::ProviderFailed,
                    std::string("cannot prepare the provider: ") + error.what());
        }
        // The backend certificate root trusts, which the provider could not open by its path.
        const QByteArray caFile = qgetenv(kTrustedCertificateVariable);
        if (!caFile.isEmpty())
            caFd = UniqueFd(::open(caFile.constData(), O_RDONLY | O_CLOEXEC));
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        releaseSandbox();
        throw WireError(WireErrorCode::ProviderFailed, std::string("socketpair: ") + std::strerror(errno));
    }
    const int childFd = fds[1];
    const std::optional<gid_t> group = m_environment.providerGroup;
    auto* process = new QProcess(this);
    process->setProgram(m_environment.providerPath);
    // The provider reads the member's token file: it accepts files owned by root or by this uid.
    QStringList arguments{QStringLiteral("--host-fd"), QString::number(kProviderFd),
            QStringLiteral("--member-uid"), QString::number(m_uid)};
    if (unprivileged) {
        arguments << QStringLiteral("--store-fd") << QString::number(kStoreFd)
                  << QStringLiteral("--store-base") << m_environment.storeBaseFolder
                  << QStringLiteral("--runtime-dir") << m_runtimeFolder;
        if (caFd.isValid())
            arguments << QStringLiteral("--backend-ca-fd") << QString::number(kBackendCaFd);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QString::fromLatin1(kTrustedCertificateVariable));
        environment.insert(QStringLiteral("HOME"), m_runtimeFolder);
        process->setProcessEnvironment(environment);
    } else if (!m_environment.storeBaseFolder.isEmpty()) {
        arguments << QStringLiteral("--store-base") << m_environment.storeBaseFolder;
    }
    arguments << m_environment.providerArguments;
    process->setArguments(arguments);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    const int storeChildFd = storeFd.get();
    const int caChildFd = caFd.get();
    const sandbox::SystemCallFilter* filter = m_environment.providerFilter.get();
    process->setChildProcessModifier([childFd, group, identity, storeChildFd, caChildFd, filter] {
        // Only async-signal-safe calls here: we are between fork and exec.
        if (group && setgid(*group) != 0)
            _exit(kNoGroupExitCode); // outside its group the block would stop the provider's own traffic
        // A session of its own, without the terminal netd may run in: nothing it runs can push input there.
        setsid();
        // Nothing of netd's reaches the provider (its nftables socket, its clients, other providers'
        // sockets) but what is handed over below: everything but the standard streams closes at exec.
        if (!sandbox::closeOnExecFrom(STDERR_FILENO + 1))
            _exit(kNoGroupExitCode);
        // Each descriptor to its number, above them first where one sits on another's place; dup2 makes
        // the copy stay open across exec. A number with nothing to hand over keeps close-on-exec.
        const int sources[] = {childFd, storeChildFd, caChildFd};
        const int targets[] = {kProviderFd, kStoreFd, kBackendCaFd};
        int moved[3] = {-1, -1, -1};
        for (int i = 0; i < 3; ++i)
            moved[i] = sources[i] < 0 ? -1 : fcntl(sources[i], F_DUPFD_CLOEXEC, kBackendCaFd + 1);
        for (int i = 0; i < 3; ++i) {
            if (moved[i] >= 0 && dup2(moved[i], targets[i]) < 0)
                _exit(kNoGroupExitCode);
        }
        if (identity && !sandbox::dropPrivileges(*identity))
            _exit(kNoGroupExitCode);
        prctl(PR_SET_PDEATHSIG, SIGTERM); // no provider outlives its supervisor; after the uid changed
        if (filter && !filter->apply())
            _exit(kNoGroupExitCode);
    });
    // Open for reading, though nothing is read: not open, QProcess sends the output to /dev/null, which
    // forwarded channels override with a warning.
    process->start(QIODevice::ReadOnly);
    // start() returns once the child is forked: the descriptor is the child's now. Whether the program
    // could be run comes later, as started() or errorOccurred(FailedToStart).
    close(childFd);
    storeFd.reset();
    caFd.reset();
    if (process->state() == QProcess::NotRunning) {
        close(fds[0]);
        const QString error = process->errorString();
        delete process;
        releaseSandbox();
        throw WireError(WireErrorCode::ProviderFailed, "cannot start the provider: " + error.toStdString());
    }
    m_process = process;
    m_stopRequested = false;
    m_failedBeforeUp = false;
    m_startCompleted = false;
    m_reasserting = false;
    m_link = FramedSocket::fromDescriptor(fds[0], this);
    connect(m_link, &FramedSocket::frameReceived, this, &TunnelSupervisor::onFrame);
    connect(process, &QProcess::started, this, [this, process] {
        m_startTimer.stop();
        qCInfo(lcNetd).noquote() << "provider started for" << QString::fromStdString(m_profile.id) << "pid"
                                 << process->processId();
    });
    connect(process, &QProcess::finished, this, &TunnelSupervisor::onProcessFinished);
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error == QProcess::Crashed)
            qCWarning(lcNetd) << "provider crashed or was killed";
        if (error == QProcess::FailedToStart) {
            // No finished() follows a program that never ran: it ends here.
            qCCritical(lcNetd).noquote() << "cannot start the provider:" << process->errorString();
            onProcessFinished();
        }
    });
    m_startTimer.start(kStartTimeout);
    setStatus(VPNStatus::Connecting);
    m_startRequestId = m_nextId++;
    m_link->send(json::encode(
            StartFrame{.id = m_startRequestId, .protocolConfiguration = *m_profile.protocolConfiguration}));
}

void TunnelSupervisor::onStartAnswer(const TunnelAnswer& answer)
{
    m_startRequestId = 0;
    if (answer.error) {
        qCCritical(lcNetd).noquote() << "provider start failed:"
                                     << QString::fromStdString(answer.error->message.value_or(std::string()));
        m_startCompleted = false;
        const bool stopping = m_stopRequested;
        beginStop(StopReason::ProviderFailed);
        m_stopRequested = stopping; // a failed start counts as an exit we did not ask for, unless we had
        return;
    }
    if (m_status != VPNStatus::Connecting)
        return; // a stop overtook the start
    m_startCompleted = true;
    m_connectedDate = QDateTime::currentDateTimeUtc();
    m_connectedAt = m_environment.clock->now();
    setStatus(m_reasserting ? VPNStatus::Reasserting : VPNStatus::Connected);
}

void TunnelSupervisor::releaseSandbox()
{
    const std::optional<ProviderIdentity> identity = std::exchange(m_identity, std::nullopt);
    // First every process of the tunnel, also what its engine left behind: none holds its folder or device.
    if (identity && m_environment.identities)
        m_environment.identities->release(identity->uid);
    if (!m_runtimeFolder.isEmpty()) {
        sandbox::removeRuntimeFolder(std::exchange(m_runtimeFolder, {}));
    }
    if (std::exchange(m_holdsTunDevice, false) && identity) {
        const std::string device = m_environment.tunnelDevice.toStdString();
        std::vector<ProviderIdentity>& users = tunDeviceUsers()[device];
        const bool owned = !users.empty() && users.back().uid == identity->uid;
        std::erase_if(users, [&](const ProviderIdentity& user) { return user.uid == identity->uid; });
        if (users.empty()) {
            tunDeviceUsers().erase(device);
            m_deviceRetryDelay = kFirstDeviceRetry;
            removeTunDevice();
        } else if (!owned) {
            try {
                sandbox::prepareTunDevice(device, users.back()); // the newest provider's engine is next
            } catch (const NetworkConfigError& error) {
                qCWarning(lcNetd) << "tun device not given to the next tunnel:" << error.what();
            }
        }
    }
}

void TunnelSupervisor::removeTunDevice()
{
    const std::string device = m_environment.tunnelDevice.toStdString();
    // Another tunnel has taken the device over meanwhile: it is that tunnel's now.
    const bool gone = tunDeviceUsers().contains(device) || sandbox::removeTunDevice(device);
    // An engine still holds it: one whose processes would not end, or one that ran without an identity
    // of its own, and lets go of the device a moment after its provider's end was seen.
    if (!gone && m_deviceRetryDelay <= kMaxDeviceRetry) {
        m_deviceRemoval.start(m_deviceRetryDelay, [this] { removeTunDevice(); });
        m_deviceRetryDelay *= 2;
        return;
    }
    if (!gone)
        qCWarning(lcNetd).noquote() << "tun device" << m_environment.tunnelDevice
                                    << "is still held; it goes with the next tunnel's end or netd's start";
    const bool retried = std::exchange(m_deviceRetryDelay, std::chrono::milliseconds(0)) > kFirstDeviceRetry;
    if (retried && !m_process && !hasPendingRestart())
        emit finished(); // the removal was all that was left to do
}

} // namespace ravix::platform
