#include "platform/netext/netd/TunnelSupervisor.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/files/AtomicFile.h"
#include "platform/files/UniqueFd.h"
#include "platform/netext/wire/NetextLog.h"
#include "platform/netext/wire/TunnelFrames.h"
#include "platform/netext/netd/ProfileStore.h"

namespace ravix::platform {

namespace {

constexpr int kProviderFd = 3;  // the provider's end of the socketpair, as `--host-fd 3`
constexpr int kStoreFd = 4;     // the member's token and status folder, as `--store-fd 4`
constexpr int kBackendCaFd = 5; // the backend certificate root trusts, as `--backend-ca-fd 5`
constexpr char kTrustedCertificateVariable[] = "RAVIX_BACKEND_CA_FILE";
constexpr int kNoGroupExitCode = 126;
constexpr std::chrono::milliseconds kStartTimeout{5000}; // forked → the provider's program runs

// How many providers use each tun device: the device goes with the last of them.
std::map<std::string, int>& tunDeviceUsers()
{
    static std::map<std::string, int> users;
    return users;
}

// What the settings make the tunnel's: its addresses' networks, its routes but the default one, and its
// server.
std::vector<std::string> tunnelNetworksOf(const TunnelNetworkSettings& settings)
{
    std::vector<std::string> result;
    const auto add = [&result](const QHostAddress& address, int prefixLength) {
        std::string network = networkOf(address.toString().toStdString(), prefixLength);
        if (!network.empty())
            result.push_back(std::move(network));
    };
    for (const auto* addresses : {&settings.ipv4Addresses, &settings.ipv6Addresses}) {
        for (const auto& assignment : *addresses)
            add(assignment.address, assignment.prefixLength);
    }
    for (const auto* routes : {&settings.ipv4IncludedRoutes, &settings.ipv6IncludedRoutes}) {
        for (const auto& route : *routes) {
            if (!route.isDefault())
                add(route.destination, route.prefixLength);
        }
    }
    if (!settings.tunnelRemoteAddress.isNull())
        add(settings.tunnelRemoteAddress,
                settings.tunnelRemoteAddress.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32);
    return result;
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

void TunnelSupervisor::onRestartDue()
{
    if (!wantsOnDemand() || m_process)
        return;
    if (m_environment.hasOnDemandNetwork && !m_environment.hasOnDemandNetwork(m_profile)) {
        // Parked with its back-off until startOnDemand(): a network coming and going cannot reset it.
        qCInfo(lcNetd).noquote() << "on-demand restart of" << QString::fromStdString(m_profile.id)
                                 << "waits for a network";
        m_waitingForNetwork = true;
        return;
    }
    restartNow();
}

void TunnelSupervisor::restartNow()
{
    qCInfo(lcNetd).noquote() << "on-demand restart of" << QString::fromStdString(m_profile.id);
    try {
        start();
    } catch (const std::exception& error) {
        qCWarning(lcNetd) << "on-demand restart failed:" << error.what(); // start() scheduled the next one
    }
}

void TunnelSupervisor::startOnDemand()
{
    if (!wantsOnDemand() || m_process)
        return;
    restartNow();
}

TunnelSupervisor::~TunnelSupervisor()
{
    killNow();
}

void TunnelSupervisor::updateProfile(TunnelProfile profile)
{
    m_profile = std::move(profile);
    if (!wantsOnDemand()) {
        m_restartCall.cancel();
        m_waitingForNetwork = false;
    }
    if (!m_process) {
        if (!wantsOnDemand() || !wantsBlock())
            endGap();
        return;
    }
    // A running tunnel's block follows the saved profile.
    if (!wantsBlock()) {
        liftBlock();
        return;
    }
    try {
        holdBlock();
    } catch (const std::exception& error) {
        qCWarning(lcNetd) << "kill switch:" << error.what();
    }
}

bool TunnelSupervisor::wantsOnDemand() const
{
    return m_profile.isEnabled && m_profile.isOnDemandEnabled && m_profile.hasConnectOnDemandRule()
            && m_profile.protocolConfiguration.has_value();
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
    const std::optional<ProviderIdentity> identity = m_environment.providerIdentity;
    // What needs privileges is made here, before the provider runs without them.
    UniqueFd storeFd;
    UniqueFd caFd;
    if (identity) {
        try {
            storeFd = sandbox::openMemberFolder(m_environment.storeBaseFolder, m_uid, identity);
            m_runtimeFolder = sandbox::makeRuntimeFolder(m_environment.runtimeBase, *identity);
            const std::string device = m_environment.tunnelDevice.toStdString();
            if (tunDeviceUsers()[device] == 0)
                sandbox::prepareTunDevice(device, *identity);
            ++tunDeviceUsers()[device];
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
    if (identity) {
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
    process->setChildProcessModifier([childFd, group, identity, storeChildFd, caChildFd] {
        // Only async-signal-safe calls here: we are between fork and exec.
        if (group && setgid(*group) != 0)
            _exit(kNoGroupExitCode); // outside its group the block would stop the provider's own traffic
        // Each descriptor to its number, above them first where one sits on another's place.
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
    });
    process->start(QIODevice::NotOpen);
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
            qCInfo(lcNetd) << "provider crashed or was killed";
        if (error == QProcess::FailedToStart) {
            // No finished() follows a program that never ran: it ends here.
            qCWarning(lcNetd).noquote() << "cannot start the provider:" << process->errorString();
            onProcessFinished();
        }
    });
    m_startTimer.start(kStartTimeout);
    setStatus(VPNStatus::Connecting);
    m_startRequestId = m_nextId++;
    m_link->send(json::encode(
            StartFrame{.id = m_startRequestId, .protocolConfiguration = *m_profile.protocolConfiguration}));
}

void TunnelSupervisor::stop(StopReason reason)
{
    m_restartCall.cancel();
    m_waitingForNetwork = false;
    if (!m_process) {
        endGap();
        return;
    }
    beginStop(reason);
}

void TunnelSupervisor::beginStop(StopReason reason)
{
    m_stopRequested = true;
    if (m_status == VPNStatus::Disconnecting)
        return;
    setStatus(VPNStatus::Disconnecting);
    if (m_link)
        m_link->send(json::encode(StopFrame{.reason = static_cast<int>(reason)}));
    m_killCall.start(m_environment.stopGrace, [this] {
        if (m_process) {
            qCInfo(lcNetd) << "provider did not stop in time; killing it";
            m_process->kill();
        }
    });
}

void TunnelSupervisor::killNow()
{
    m_restartCall.cancel();
    m_waitingForNetwork = false;
    m_sleepRequestId = 0; // shutdown: nobody waits any more
    m_startTimer.stop();
    m_killCall.cancel();
    if (QProcess* process = std::exchange(m_process, nullptr)) {
        m_stopRequested = true;
        process->disconnect(this);
        process->kill();
        // Reaped when it is gone: deleting a running QProcess would wait for it here. Meanwhile the
        // application object holds it, so that one still dying when the process ends is reaped then.
        QCoreApplication* app = QCoreApplication::instance();
        process->setParent(app && app->thread() == process->thread() ? app : nullptr);
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    }
    releaseSandbox(); // a device the dying engine still holds goes at the next start's sweep
    revertNetwork();
    m_tunnelInterface.clear();
    liftBlock();
    answerAllMessages();
}

bool TunnelSupervisor::sleep()
{
    if (!m_link || !m_link->isConnected() || m_status == VPNStatus::Disconnecting)
        return false;
    m_sleepRequestId = m_nextId++; // a sleep announced again waits for the newest answer only
    m_link->send(json::encode(SleepFrame{.id = m_sleepRequestId}));
    return true;
}

void TunnelSupervisor::endSleep()
{
    if (std::exchange(m_sleepRequestId, 0) != 0)
        emit sleepFinished();
}

void TunnelSupervisor::wake()
{
    if (m_link && m_status != VPNStatus::Disconnecting)
        m_link->send(json::encode(WakeFrame{}));
}

void TunnelSupervisor::sendMessage(const QByteArray& data, MessageReply reply)
{
    if (!m_process || !m_link || !m_link->isConnected()) {
        reply(std::nullopt); // no provider runs: nobody can answer
        return;
    }
    const std::int64_t id = m_nextId++;
    auto timeout = std::make_unique<DelayedCall>(*m_environment.clock);
    timeout->start(m_environment.messageTimeout, [this, id] {
        auto it = m_messages.find(id);
        if (it == m_messages.end())
            return;
        auto pending = std::move(it->second);
        m_messages.erase(it);
        pending.reply(std::nullopt);
    });
    m_messages.emplace(id, PendingMessage{std::move(reply), std::move(timeout)});
    m_link->send(json::encode(MessageFrame{.id = id, .data = data}));
}

void TunnelSupervisor::onFrame(const Json& frame)
{
    try {
        if (const std::optional<std::string> op = decodeRecord<FrameOp>(frame).op) {
            if (*op == "setNetworkSettings") {
                const SettingsFrame request = decodeRecord<SettingsFrame>(frame);
                onNetworkSettings(request.id, request.settings.value_or(Json(nullptr)));
            } else if (*op == "cancel") {
                qCInfo(lcNetd) << "provider cancelled its tunnel";
                const bool stopping = m_stopRequested; // a stop asked for before stays one
                if (m_process)
                    beginStop(StopReason::ProviderFailed);
                m_stopRequested = stopping; // the provider gave up by itself: on demand may try again
            } else if (*op == "reasserting") {
                m_reasserting = decodeRecord<ReassertingFrame>(frame).value;
                if (m_startCompleted && m_status == VPNStatus::Connected && m_reasserting)
                    setStatus(VPNStatus::Reasserting);
                else if (m_startCompleted && m_status == VPNStatus::Reasserting && !m_reasserting)
                    setStatus(VPNStatus::Connected);
            } else {
                qCWarning(lcNetd).noquote() << "provider sent an unknown op" << QString::fromStdString(*op);
            }
            return;
        }
        const TunnelAnswer answer = decodeRecord<TunnelAnswer>(frame);
        if (answer.id == m_startRequestId) {
            onStartAnswer(answer);
            return;
        }
        if (answer.id == m_sleepRequestId) {
            endSleep();
            return;
        }
        auto it = m_messages.find(answer.id);
        if (it == m_messages.end())
            return; // answered already (time-out)
        auto pending = std::move(it->second);
        m_messages.erase(it);
        // Anything but a result with data in Base64 is no answer.
        std::optional<QByteArray> data;
        if (answer.result) {
            if (auto result = json::tryDecode<MessageResult>(*answer.result))
                data = std::move(result->data);
        }
        pending.reply(data);
    } catch (const std::exception& error) {
        qCWarning(lcNetd) << "bad frame from provider:" << error.what();
    }
}

void TunnelSupervisor::onStartAnswer(const TunnelAnswer& answer)
{
    m_startRequestId = 0;
    if (answer.error) {
        qCInfo(lcNetd).noquote() << "provider start failed:"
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

void TunnelSupervisor::onNetworkSettings(std::int64_t requestId, const Json& json)
{
    try {
        if (json.is_null()) {
            revertNetwork();
            dropTunnelDevice();
        } else {
            const TunnelNetworkSettings settings = TunnelNetworkSettings::fromJson(json);
            if (!m_configurator)
                m_configurator = m_environment.makeConfigurator();
            m_configurator->apply(settings);
            if (settings.dns) {
                if (!m_dns)
                    m_dns = m_environment.makeDns();
                m_dns->apply(*settings.dns, settings.interfaceName);
            } else if (m_dns) {
                m_dns->revert();
            }
            if (wantsBlock()) {
                m_tunnelInterface = settings.interfaceName;
                m_tunnelNetworks = tunnelNetworksOf(settings);
                holdBlock();
            }
            writeJournal();
        }
        if (m_link)
            m_link->send(resultFrame(requestId));
    } catch (const std::exception& error) {
        qCWarning(lcNetd) << "network settings failed:" << error.what();
        revertNetwork();
        dropTunnelDevice();
        if (m_link)
            m_link->send(errorFrame(requestId, WireErrorCode::Internal, error.what()));
    }
}

void TunnelSupervisor::onProcessFinished()
{
    QProcess* process = std::exchange(m_process, nullptr);
    m_killCall.cancel();
    m_startTimer.stop();
    qCInfo(lcNetd).noquote() << "provider of" << QString::fromStdString(m_profile.id) << "ended, exit code"
                             << process->exitCode();
    process->deleteLater();
    if (m_link) {
        m_link->close();
        m_link->deleteLater();
    }
    releaseSandbox();
    revertNetwork();
    answerAllMessages();
    endSleep(); // a provider that is gone cannot hold the sleep back
    const bool wasStable =
            m_startCompleted && m_environment.clock->now() - m_connectedAt >= m_environment.stableConnection;
    m_startCompleted = false;
    m_reasserting = false;
    m_connectedDate.reset();
    const bool restarts = !m_stopRequested && wantsOnDemand();
    if (restarts && m_blocking) {
        dropTunnelDevice();
        setStatus(VPNStatus::Connecting); // the block holds through the gap the restart closes
    } else {
        m_tunnelInterface.clear();
        endGap();
    }
    if (restarts) {
        if (wasStable)
            m_restartDelay = m_environment.firstRestartDelay;
        scheduleRestart();
    }
    if (!m_process && !m_restartCall.isPending())
        emit finished();
}

void TunnelSupervisor::releaseSandbox()
{
    if (!m_runtimeFolder.isEmpty()) {
        sandbox::removeRuntimeFolder(std::exchange(m_runtimeFolder, {}));
    }
    if (std::exchange(m_holdsTunDevice, false)) {
        const std::string device = m_environment.tunnelDevice.toStdString();
        if (--tunDeviceUsers()[device] == 0)
            sandbox::removeTunDevice(device);
    }
}

void TunnelSupervisor::scheduleRestart()
{
    qCInfo(lcNetd) << "on-demand restart in" << m_restartDelay.count() << "ms";
    m_restartCall.start(m_restartDelay, [this] { onRestartDue(); });
    m_restartDelay = std::min(m_restartDelay * 2, m_environment.maxRestartDelay);
}

QString TunnelSupervisor::journalPath() const
{
    if (m_environment.journalDirectory.isEmpty())
        return {};
    return m_environment.journalDirectory + "/" + QString::number(m_uid) + "-"
            + QString::fromStdString(m_profile.id) + ".json";
}

void TunnelSupervisor::writeJournal()
{
    const QString path = journalPath();
    if (path.isEmpty() || !m_configurator)
        return;
    try {
        // What it lists (routes, addresses) goes with a reboot: it must outlive netd, not a power loss.
        WriteRules rules{0600};
        rules.durable = false;
        writeFileAtomically(path, QByteArray::fromStdString(m_configurator->journal().dump()), rules);
    } catch (const std::exception& error) {
        qCWarning(lcNetd) << "journal:" << error.what(); // the tunnel works; only crash clean-up is lost
    }
}

void TunnelSupervisor::revertNetwork()
{
    if (const QString path = journalPath(); !path.isEmpty())
        QFile::remove(path);
    if (m_dns)
        m_dns->revert();
    if (m_configurator)
        m_configurator->revert();
}

bool TunnelSupervisor::wantsBlock() const
{
    const auto& protocol = m_profile.protocolConfiguration;
    return protocol && protocol->includeAllNetworks && m_environment.makeKillSwitch;
}

void TunnelSupervisor::holdBlock()
{
    if (!m_killSwitch)
        m_killSwitch = m_environment.makeKillSwitch();
    const auto& protocol = m_profile.protocolConfiguration;
    std::vector<std::string> networks = m_tunnelNetworks;
    // A server named by its address is known before the first settings come.
    if (protocol && !protocol->serverAddress.empty()) {
        const std::string server = networkOf(protocol->serverAddress, 128);
        networks.push_back(server.empty() ? networkOf(protocol->serverAddress, 32) : server);
        if (networks.back().empty())
            networks.pop_back();
    }
    m_killSwitch->enable(
            KillSwitchRules{m_tunnelInterface, protocol && protocol->excludeLocalNetworks, networks});
    if (!std::exchange(m_blocking, true))
        qCInfo(lcNetd).noquote() << "kill switch on for" << QString::fromStdString(m_profile.id);
}

void TunnelSupervisor::liftBlock()
{
    m_tunnelNetworks.clear();
    if (!std::exchange(m_blocking, false))
        return;
    m_killSwitch->disable();
    qCInfo(lcNetd).noquote() << "kill switch off for" << QString::fromStdString(m_profile.id);
}

void TunnelSupervisor::dropTunnelDevice()
{
    if (std::exchange(m_tunnelInterface, {}).empty() || !m_blocking)
        return;
    try {
        holdBlock();
    } catch (const std::exception& error) {
        qCWarning(lcNetd) << "kill switch:" << error.what(); // the block stays as it was
    }
}

void TunnelSupervisor::endGap()
{
    // Disconnected first: traffic flows again only once the status says so.
    setStatus(VPNStatus::Disconnected);
    liftBlock();
}

void TunnelSupervisor::answerAllMessages()
{
    auto pending = std::move(m_messages);
    m_messages.clear();
    for (auto& [id, message] : pending)
        message.reply(std::nullopt);
}

void TunnelSupervisor::setStatus(VPNStatus status)
{
    if (m_status == status)
        return;
    m_status = status;
    qCInfo(lcNetd).noquote() << "tunnel" << QString::fromStdString(m_profile.id) << vpnStatusName(status);
    emit statusChanged();
}

} // namespace ravix::platform
