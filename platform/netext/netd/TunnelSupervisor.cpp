#include "platform/netext/netd/TunnelSupervisor.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <fcntl.h>
#include <map>
#include <utility>
#include <vector>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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

// What the forked provider does before exec, with nothing but plain values: no allocation, no lock.
struct ChildSetup
{
    std::optional<gid_t> group;
    std::optional<ProviderIdentity> identity;
    int sources[3] = {-1, -1, -1};   // to kProviderFd, kStoreFd and kBackendCaFd
    int joins[4] = {-1, -1, -1, -1}; // cgroup.procs of the tunnel's groups
    rlim_t taskLimit = 0;            // the uid's RLIMIT_NPROC; 0: unchanged
    int writeRules = -1;             // Landlock's, after the uid changed
    const sandbox::SystemCallFilter* filter = nullptr;
    int ready = -1; // the identity's gate (TunnelIdentities::readyGate()); -1: none
    pid_t parent = 0;
};

// Between fork and exec: only async-signal-safe calls.
void enterSandbox(const ChildSetup& setup)
{
    // Nothing runs as the identity before what it left is gone; the child goes with netd meanwhile.
    if (setup.ready >= 0) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != setup.parent)
            _exit(kNoGroupExitCode);
        char answer = 0;
        ssize_t got = 0;
        while ((got = read(setup.ready, &answer, 1)) < 0 && errno == EINTR) {}
        if (got != 1 || answer != 'y')
            _exit(kNoGroupExitCode);
    }
    // Into the tunnel's groups first: everything the provider and its engine ever start is in them.
    for (const int join : setup.joins) {
        if (join >= 0 && ::write(join, "0", 1) != 1)
            _exit(kNoGroupExitCode);
    }
    if (setup.group && setgid(*setup.group) != 0)
        _exit(kNoGroupExitCode); // outside its group the block would stop the provider's own traffic
    // Without the terminal netd may run in, and in a process group of its own: nothing it runs can push
    // input there or gets its signals. It stays in netd's session, which no process but its leader can
    // take a terminal for, so the scheduler weighs it as a program that netd's caller starts (where the
    // kernel groups tasks by session, a session of its own is a scheduling group of its own, which under
    // load takes the engine's core from whatever else runs there). Where the terminal will not let go, a
    // session of its own leaves it.
    bool detached = false;
    if (const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); terminal < 0) {
        detached = errno == ENXIO; // none to let go
    } else {
        detached = ioctl(terminal, TIOCNOTTY) == 0;
        close(terminal);
    }
    if (!detached || setpgid(0, 0) != 0)
        setsid();
    // Nothing of netd's reaches the provider (its nftables socket, its clients, other providers'
    // sockets) but what is handed over below: everything but the standard streams closes at exec.
    if (!sandbox::closeOnExecFrom(STDERR_FILENO + 1))
        _exit(kNoGroupExitCode);
    // Each descriptor to its number, above them first where one sits on another's place; dup2 makes
    // the copy stay open across exec. A number with nothing to hand over keeps close-on-exec.
    const int targets[] = {kProviderFd, kStoreFd, kBackendCaFd};
    int moved[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i)
        moved[i] = setup.sources[i] < 0 ? -1 : fcntl(setup.sources[i], F_DUPFD_CLOEXEC, kBackendCaFd + 1);
    for (int i = 0; i < 3; ++i) {
        if (moved[i] >= 0 && dup2(moved[i], targets[i]) < 0)
            _exit(kNoGroupExitCode);
    }
    // The uid is the tunnel's alone: its process limit is the tunnel's, also where no pids controller is.
    const rlimit tasks{setup.taskLimit, setup.taskLimit};
    if (setup.taskLimit > 0 && setrlimit(RLIMIT_NPROC, &tasks) != 0)
        _exit(kNoGroupExitCode);
    if (setup.identity && !sandbox::dropPrivileges(*setup.identity))
        _exit(kNoGroupExitCode);
    if (setup.writeRules >= 0 && !sandbox::restrictWrites(setup.writeRules))
        _exit(kNoGroupExitCode);
    prctl(PR_SET_PDEATHSIG, SIGTERM); // no provider outlives its supervisor; after the uid changed
    if (setup.filter && !setup.filter->apply())
        _exit(kNoGroupExitCode);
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
    m_startAskedAt = std::chrono::steady_clock::now();
    m_startSteps.restart();
    try {
        if (wantsBlock())
            holdBlock(); // before the provider exists: nothing it starts ever runs unblocked
        m_startSteps.mark("kill switch on");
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
    m_startSteps.mark("dns prepared");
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
    ProviderHandover handover = prepareSandbox();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        releaseSandbox();
        throw WireError(WireErrorCode::ProviderFailed, std::string("socketpair: ") + std::strerror(errno));
    }
    UniqueFd link(fds[0]);
    handover.link = UniqueFd(fds[1]);
    QProcess* process = startProvider(std::move(handover));
    m_startSteps.mark("provider forked");
    adoptProvider(process, link.release());
    setStatus(VPNStatus::Connecting);
    m_startRequestId = m_nextId++;
    m_link->send(json::encode(StartFrame{.id = m_startRequestId,
            .protocolConfiguration = *m_profile.protocolConfiguration,
            .askedAtNs =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(m_startAskedAt.time_since_epoch())
                            .count()}));
}

TunnelSupervisor::ProviderHandover TunnelSupervisor::prepareSandbox()
{
    ProviderHandover handover;
    if (!m_environment.identities)
        return handover; // a stand-in provider as root
    // What needs privileges is made here, before the provider runs without them.
    try {
        handover.store = sandbox::openMemberFolder(m_environment.storeBaseFolder, m_uid,
                m_environment.identities->tunnelGroup());
        m_startSteps.mark("member folder");
        m_identity = m_environment.identities->claim();
        handover.identity = m_identity;
        handover.ready = m_environment.identities->readyGate(m_identity->uid);
        m_startSteps.mark("uid claimed");
        handover.cgroupJoins = m_environment.identities->cgroupJoins(m_identity->uid);
        m_runtimeFolder = sandbox::makeRuntimeFolder(m_environment.runtimeBase, *m_identity);
        m_startSteps.mark("runtime folder");
        handover.writeRules = sandbox::makeWriteRules(m_runtimeFolder, handover.store.get());
        static bool told = false;
        if (!handover.writeRules.isValid() && !std::exchange(told, true))
            qCWarning(lcNetd) << "no Landlock here: tunnels may write wherever their modes let them; what"
                                 " their uids leave in the places every user may write goes with them";
        const std::string device = m_environment.tunnelDevice.toStdString();
        std::vector<ProviderIdentity>& users = tunDeviceUsers()[device];
        try {
            sandbox::prepareTunDevice(device, *m_identity);
        } catch (const NetworkConfigError&) {
            if (users.empty())
                throw; // held by none of ours: the older provider's engine gives it to us when it ends
        }
        users.push_back(*m_identity);
        m_holdsTunDevice = true;
        m_startSteps.mark("tun device");
    } catch (const std::exception& error) {
        releaseSandbox();
        throw WireError(WireErrorCode::ProviderFailed,
                std::string("cannot prepare the provider: ") + error.what());
    }
    // The backend certificate root trusts, which the provider could not open by its path.
    const QByteArray caFile = qgetenv(kTrustedCertificateVariable);
    if (!caFile.isEmpty())
        handover.backendCa = UniqueFd(::open(caFile.constData(), O_RDONLY | O_CLOEXEC));
    return handover;
}

QStringList TunnelSupervisor::providerArguments(const ProviderHandover& handover) const
{
    // The provider reads the member's token file: it accepts files owned by root or by this uid.
    QStringList arguments{QStringLiteral("--host-fd"), QString::number(kProviderFd),
            QStringLiteral("--member-uid"), QString::number(m_uid)};
    if (handover.identity) {
        arguments << QStringLiteral("--store-fd") << QString::number(kStoreFd)
                  << QStringLiteral("--store-base") << m_environment.storeBaseFolder
                  << QStringLiteral("--runtime-dir") << m_runtimeFolder;
        if (handover.backendCa.isValid())
            arguments << QStringLiteral("--backend-ca-fd") << QString::number(kBackendCaFd);
    } else if (!m_environment.storeBaseFolder.isEmpty()) {
        arguments << QStringLiteral("--store-base") << m_environment.storeBaseFolder;
    }
    return arguments << m_environment.providerArguments;
}

QProcess* TunnelSupervisor::startProvider(ProviderHandover handover)
{
    auto* process = new QProcess(this);
    process->setProgram(m_environment.providerPath);
    process->setArguments(providerArguments(handover));
    if (handover.identity) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QString::fromLatin1(kTrustedCertificateVariable));
        // Its runtime folder is all of its own: home, runtime and temporary folder (Qt's fallbacks are
        // below /tmp, where it may not write).
        for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
            environment.insert(QString::fromLatin1(name), m_runtimeFolder);
        process->setProcessEnvironment(environment);
    }
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    ChildSetup setup;
    setup.group = m_environment.providerGroup;
    setup.identity = handover.identity;
    setup.sources[0] = handover.link.get();
    setup.sources[1] = handover.store.get();
    setup.sources[2] = handover.backendCa.get();
    for (size_t i = 0; i < handover.cgroupJoins.size() && i < std::size(setup.joins); ++i)
        setup.joins[i] = handover.cgroupJoins[i].get();
    if (handover.identity)
        setup.taskLimit = m_environment.identities->cgroups().limits().tasks;
    setup.writeRules = handover.writeRules.get();
    setup.filter = m_environment.providerFilter.get();
    setup.ready = handover.ready.get();
    setup.parent = ::getpid();
    process->setChildProcessModifier([setup] { enterSandbox(setup); });
    // Open for reading, though nothing is read: not open, QProcess sends the output to /dev/null, which
    // forwarded channels override with a warning.
    process->start(QIODevice::ReadOnly);
    // start() returns once the child is forked: what it was handed is the child's now (closed here as the
    // handover goes). Whether the program could be run comes later, as started() or errorOccurred().
    if (process->state() == QProcess::NotRunning) {
        const QString error = process->errorString();
        delete process;
        releaseSandbox();
        throw WireError(WireErrorCode::ProviderFailed, "cannot start the provider: " + error.toStdString());
    }
    return process;
}

void TunnelSupervisor::adoptProvider(QProcess* process, int link)
{
    m_process = process;
    m_stopRequested = false;
    m_failedBeforeUp = false;
    m_startCompleted = false;
    m_reasserting = false;
    m_link = FramedSocket::fromDescriptor(link, this);
    connect(m_link, &FramedSocket::frameReceived, this, &TunnelSupervisor::onFrame);
    connect(process, &QProcess::started, this, [this, process] {
        m_startTimer.stop();
        m_startSteps.mark("provider's program runs");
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
    // Then its runtime folder and what it left in the shared places, off the event loop.
    const QString runtimeFolder = std::exchange(m_runtimeFolder, {});
    if (identity && m_environment.identities)
        m_environment.identities->release(identity->uid, runtimeFolder);
    else if (!runtimeFolder.isEmpty())
        sandbox::removeRuntimeFolder(runtimeFolder);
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
