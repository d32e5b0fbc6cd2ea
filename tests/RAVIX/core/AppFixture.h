#pragma once

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "RAVIX/core/State/AppManager.h"
#include "RAVIX/core/Common/AppServices.h"
#include "RAVIX/core/Storage/CoreDataManager.h"
#include "RAVIX/core/Storage/KeyChainManager.h"
#include "RAVIX/core/Navigation/NavigationManager.h"
#include "RAVIX/core/Popup/PopupType.h"
#include "RAVIX/core/Root/UpdateManager.h"
#include "Utility/NotificationNames.h"
#include "api_client/APIManager.h"
#include "platform/async/BlockingWait.h"
#include "platform/async/VirtualClock.h"
#include "platform/events/EventBus.h"
#include "platform/keychain/MemoryKeychain.h"
#include "platform/netext/client/NetdClient.h"
#include "tests/support/BackendRequests.h"
#include "tests/support/DriveUntil.h"
#include "tests/support/FakeVPNBackendFactory.h"
#include "tools/backend_sim/BackendSim.h"
#include "vpn_control/VPNManager.h"

namespace ravix::test {

inline constexpr char kBundle[] = "net.ravix.apptest";

// The end of a task that a test drives: whether it ended, its failure, its value.
template <typename T>
struct Finished
{
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
};

// Starts awaiting `task`; the returned record fills in when it ends.
template <typename T>
std::shared_ptr<Finished<T>> launch(QCoro::Task<T> task)
{
    auto finished = std::make_shared<Finished<T>>();
    [](QCoro::Task<T> task, std::shared_ptr<Finished<T>> finished) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                finished->value = true;
            } else {
                finished->value = co_await task;
            }
        } catch (...) {
            finished->error = std::current_exception();
        }
        finished->done = true;
    }(std::move(task), finished);
    return finished;
}

// An update manager that records what it was handed and ends every check as up to date.
class RecordingUpdateManager final : public UpdateManager
{
public:
    explicit RecordingUpdateManager(std::shared_ptr<std::vector<AppVersionModel>> checks)
        : UpdateManager(platform::UpdateSettings{})
        , m_checks(std::move(checks))
    {
    }
    QCoro::Task<platform::UpdateOutcome> checkForUpdate(AppVersionModel info) override
    {
        m_checks->push_back(std::move(info));
        co_return platform::UpdateOutcome{platform::UpdateOutcome::Result::UpToDate, "recorded", {}, {}};
    }

private:
    std::shared_ptr<std::vector<AppVersionModel>> m_checks;
};

// The application's objects as the screen models see them, over real parts: the backend simulator
// (HTTPS on loopback) behind a real API client, a SQLite file, the keychain manager over the memory
// keychain with a token folder of its own, the real VPN manager over fake tunnel back-ends, and a
// virtual clock for every wait of the application (the API client's time-outs run on a clock of their
// own that nothing moves: however slow the machine, an answer of the local simulator is waited for).
// Installed as AppServices while the test runs.
class AppFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(sim.start()) << sim.error().toStdString();
        api.setTrustedCertificates({sim.caCertificate()});
        api.setClock(apiClock);

        VPNManager::Options options;
        options.factory = factory;
        options.clock = &clock;
        options.keychainLocation.baseFolder = dir.path().toStdString();
        options.bundleIdentifier = [] { return std::optional<std::string>(kBundle); };
        options.extensionClient = extensionClient;
        vpn = std::make_unique<VPNManager>(options);

        openStore();
    }

    void TearDown() override
    {
        EXPECT_TRUE(backendRequestsEnded()) << "a backend request outlived the test";
        AppServices::install(nullptr);
        if (keychainManager)
            platform::blockingWait(keychainManager->flush());
    }

    // (Re)makes everything above the backend and the VPN manager over the current store file, as a new
    // start of the application does.
    void openStore()
    {
        AppServices::install(nullptr);
        services.reset();
        manager.reset();
        navigation.reset();
        data.reset();
        if (keychainManager)
            platform::blockingWait(keychainManager->flush());
        keychainManager = std::make_unique<KeyChainManager>(keychain,
                KeyChainManager::Options{.bundleIdentifier = kBundle,
                        .displayName = std::string("RAVIX"),
                        .tokenBaseFolder = dir.path().toStdString()});
        if (awaitKeychain)
            platform::blockingWait(keychainManager->load());
        else
            keychainManager->load(); // as the application starts it: nobody waits for the keyring
        data = std::make_unique<CoreDataManager>(storePath());
        navigation = std::make_unique<NavigationManager>(bus);
        manager = std::make_unique<AppManager>(*keychainManager, *data, api, *navigation);
        api.configure(sim.baseUrl().toString().toStdString(), std::nullopt, keychainManager->getToken(),
                nullptr, OSPlatform::macOS, false,
                std::shared_ptr<TokenStorage>(std::shared_ptr<void>(), manager.get()));
        services = std::make_unique<AppServices>(AppServices{api, *vpn, *data, *keychainManager, *manager,
                *navigation, bus, clock,
                [checks = updateChecks] { return std::make_unique<RecordingUpdateManager>(checks); }});
        AppServices::install(services.get());
        popups.clear();
        bus.unsubscribe(&receiver);
        // Stands in for the root screen: every "Push_Popup" reaches the application state.
        bus.subscribe(
                NotificationName::pushPopup, &receiver,
                [this](const platform::EventBus::Event& event) {
                    popups.push_back(
                            event.object.isValid() ? popupName(event.object.value<PopupType>()) : "none");
                    if (event.object.metaType() == QMetaType::fromType<PopupType>())
                        manager->showPopup(event.object.value<PopupType>());
                    else
                        manager->showPopup(std::nullopt);
                },
                platform::EventBus::Delivery::Immediate);
    }

    QString storePath() const { return dir.path() + "/data/UserInfo.sqlite"; }
    // The member's folder under the test's base: <base>/<uid>.
    QString tokenFile() const
    {
        return dir.path() + "/" + QString::number(::getuid()) + "/packet-tunnel.data";
    }

    static std::string popupName(const PopupType& popup)
    {
        return QMetaEnum::fromType<PopupType::Kind>().valueToKey(static_cast<int>(popup.kind()));
    }
    // The open popup's case, or "none".
    std::string openPopup() const
    {
        return manager->isRootPopup() && manager->rootPopup() ? popupName(*manager->rootPopup()) : "none";
    }

    // Runs the event loop, moving virtual time on to the next deadline whenever somebody sleeps and
    // nothing else happens, until `done` holds. False after 20 seconds of real time.
    bool driveUntil(const std::function<bool()>& done)
    {
        return test::driveUntil(clock, done, std::chrono::seconds(20), 2,
                [this] { return mayAdvanceClock(); });
    }
    // False while real work that a virtual wait must not overtake is under way.
    virtual bool mayAdvanceClock() { return true; }

    // Drives `task` to its end (see driveUntil); the record says how it ended.
    template <typename T>
    std::shared_ptr<Finished<T>> drive(QCoro::Task<T> task)
    {
        auto finished = launch(std::move(task));
        EXPECT_TRUE(driveUntil([&] { return finished->done; })) << "the task did not end";
        return finished;
    }

    // The VPN manager set up with one OpenVPN back-end whose provider answers "status" with `answer`
    // (nothing: no answer), and a current VPN of `type` for the service "SUB-STATIC-0001".
    void currentVPN(std::optional<VPNType> type,
            const std::optional<OpenVPNMessageResponse>& answer = std::nullopt, bool messageFails = false)
    {
        factory->prepareOpenVPN = [answer, messageFails](test::FakeOpenVPNBackend& backend) {
            backend.lastStatusAnswer = answer;
            if (messageFails)
                backend.failures["message(status)"] =
                        std::make_exception_ptr(std::runtime_error("no provider"));
        };
        vpn->setup(false,
                OpenVPNConfig("", std::nullopt, "RAVIX", kBundle, "https://127.0.0.1", QByteArray(),
                        OSPlatform::macOS, true, true, 0, false),
                false);
        EXPECT_TRUE(driveUntil([this] { return !vpn->isRestoring(); }));
        if (type)
            vpn->current = CurrentVPN{type, std::string("SUB-STATIC-0001"), QDateTime::currentDateTimeUtc()};
        factory->log->clear();
    }

    // Runs the event loop without moving virtual time until `done` holds (real time, 10 s at most).
    static bool waitUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10000); }

    int countRequests(const QString& path) const
    {
        int n = 0;
        for (const auto& request : sim.requests())
            n += request.path == path ? 1 : 0;
        return n;
    }

    // A stored token and the setting, as after a login with "log in automatically".
    void storeLogin(bool autoLogin, bool saveID, const std::string& memberType = "main")
    {
        const auto tokens = sim.issueTokens();
        keychainManager->setToken(tokens.refreshToken.toStdString());
        data->setAutoLogin(autoLogin);
        data->setSaveID(saveID);
        data->saveUser(std::string("demo"), memberType);
    }

    QTemporaryDir dir;
    platform::NetdClient* extensionClient = nullptr; // answers the provider's activations; set before SetUp()
    bool awaitKeychain = true; // false: openStore() does not wait for the keychain's answers
    tools::BackendSim sim;
    platform::VirtualClock clock;
    platform::EventBus bus;
    platform::MemoryKeychain keychain;
    platform::VirtualClock apiClock; // the API client's time-outs only
    APIManager api;
    std::shared_ptr<test::FakeVPNBackendFactory> factory = std::make_shared<test::FakeVPNBackendFactory>();
    std::unique_ptr<VPNManager> vpn;
    std::unique_ptr<KeyChainManager> keychainManager;
    std::unique_ptr<CoreDataManager> data;
    std::unique_ptr<NavigationManager> navigation;
    std::unique_ptr<AppManager> manager;
    std::unique_ptr<AppServices> services;
    std::shared_ptr<std::vector<AppVersionModel>> updateChecks =
            std::make_shared<std::vector<AppVersionModel>>();
    QObject receiver;
    std::vector<std::string> popups; // every "Push_Popup" in order, by case
};

} // namespace ravix::test
