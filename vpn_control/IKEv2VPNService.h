#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <QByteArray>
#include <QDateTime>
#include <QObject>

#include <QCoro/QCoroTask>

#include "api_client/ConnectModel.h"
#include "platform/async/CancellationToken.h"
#include "platform/async/Clock.h"
#include "platform/keychain/Keychain.h"
#include "platform/netext/client/IKEv2Manager.h"
#include "vpn_control/IKEv2Certificate.h"
#include "vpn_control/IKEv2Config.h"

namespace ravix {

// The IKEv2 back-end of the VPN manager: writes the member's one IKEv2 profile through the process's
// IKEv2Manager, starts and stops its tunnel, switches on demand off, removes it and reports its
// status, connected date and name. The keychain items go through `certManager` (Certificate).
//
// Operations run on the main thread; while one waits another may run. Most of them first run the
// preferences wait: a load of the stored profile that must complete within a number of one-second
// steps or the operation fails with IKEv2Error::timeout. A cancelled `token` ends a wait at once with
// platform::CancelledError. Errors of the manager (platform::VPNError) and of the keychain
// (IKEv2Error) reach the caller unchanged unless said otherwise.
class IKEv2VPNService : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultLoadSteps = 5; // preferences wait of start, stopAndRemove, the build
    static constexpr int kStopWaitReads = 15;   // status reads of the stop wait
    static constexpr std::chrono::milliseconds kStep{1000};
    static constexpr const char* kPasswordEmpty = "[IKEv2] Password is empty";
    static constexpr const char* kFailedSave = "[IKEv2] Failed save preferences";

    // With a record, installs its keychain items at once (errors ignored).
    IKEv2VPNService(std::optional<IKEv2Config> config, bool isAutoConnect, bool isDebugMode,
            platform::Keychain& keychain, platform::IKEv2Manager& manager = platform::IKEv2Manager::shared(),
            platform::Clock& clock = platform::Clock::system(), QObject* parent = nullptr);
    ~IKEv2VPNService() override;

    const Certificate& certManager() const { return m_certManager; }
    const std::optional<IKEv2Config>& config() const { return m_config; }
    bool isAutoConnect() const { return m_isAutoConnect; }
    void setIsAutoConnect(bool on) { m_isAutoConnect = on; }
    bool isLoading() const { return m_isLoading; }
    bool isDebugMode() const { return m_isDebugMode; }

    // The reference of the record's password item (or, should the keychain give none, the password
    // written anew); throws IKEv2Error::keychainGetPassword when there is no item.
    QCoro::Task<std::optional<QByteArray>> getPassword(IKEv2Config config);
    // Stops a running tunnel and waits until it is down: 15 status reads one second apart.
    QCoro::Task<> waitDisconnected(platform::CancellationToken token = {});
    QCoro::Task<> loadProfile(int timeout, platform::CancellationToken token = {});
    // Installs the keychain items and saves the profile; IKEv2Error::failSaveProfile when the save fails.
    QCoro::Task<> saveProfile(IKEv2Config config, platform::CancellationToken token = {});
    QCoro::Task<> remove(int timeout, platform::CancellationToken token = {});
    // Requests the tunnel's start unless it is connected; does not wait for it.
    QCoro::Task<> start(platform::CancellationToken token = {});
    void stop();
    QCoro::Task<> stopAndRemove(platform::CancellationToken token = {});
    QCoro::Task<> disableProfile(int timeout, bool isWaitDisconnect, platform::CancellationToken token = {});
    std::optional<QDateTime> getConnectionTime() const;
    QCoro::Task<std::optional<platform::VPNStatus>> getStatus(int timeout,
            platform::CancellationToken token = {});
    std::optional<std::string> getProfileName() const;

private:
    QCoro::Task<> waitForPreferences(int steps, platform::CancellationToken token);
    QCoro::Task<> loadPreferences(std::shared_ptr<platform::CancellationSource> cancel);
    QCoro::Task<> buildProfile(IKEv2Config config, QByteArray passwordReference,
            platform::CancellationToken token);
    QCoro::Task<> removeAfterWaits(int steps, platform::CancellationToken token);
    QCoro::Task<> installIgnoringErrors(IKEv2Config config);

    platform::Keychain& m_keychain;
    platform::IKEv2Manager& m_manager;
    platform::Clock& m_clock;
    Certificate m_certManager;
    const std::optional<IKEv2Config> m_config;
    bool m_isAutoConnect;
    bool m_isLoading = false;
    const bool m_isDebugMode;
    // Loads completed so far; a wait succeeds only on a load that completed after it began.
    std::uint64_t m_completedLoads = 0;
};

// A service for the connect info of `subID`: with a record when both are given and make one.
std::unique_ptr<IKEv2VPNService> getIKEv2Service(const std::optional<ConnectModel>& connectInfo,
        const std::optional<std::string>& subID, bool isAutoConnect, bool isDebugMode,
        platform::Keychain& keychain, platform::IKEv2Manager& manager = platform::IKEv2Manager::shared(),
        platform::Clock& clock = platform::Clock::system());

} // namespace ravix
