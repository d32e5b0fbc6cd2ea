/*
 * Checks what a launch does for the VPN: the OpenVPN settings are built from the bundle texts, the
 * server address and the stored key, then setupVPN sets up the VPN manager, lets a tunnel from an
 * earlier run be found and decides whether it is to be ended. The fixture's fake backend plays
 * that earlier tunnel and holds its answer back for 400 ms of the fixture's clock. A test has to
 * plant the tunnel and the stored service before it starts setupVPN, since both are read while
 * that runs.
 */
#include <gtest/gtest.h>

#include "tests/RAVIX/core/AppFixture.h"
#include "RAVIX/core/Common/AppInfo.h"
#include "RAVIX/core/StartUp/StartUp.h"
#include "vpn_control/CryptionManager.h"

namespace ravix::test {
namespace {

class StartUpTest : public AppFixture
{
protected:
    // A tunnel of `subID` still up from an earlier run; finding it takes a while, as with netd.
    void tunnelStillUp(const std::string& subID)
    {
        // subID is captured by value because the hook can run after this method, and the string
        // its parameter refers to, are gone.
        factory->prepareOpenVPN = [this, subID](test::FakeOpenVPNBackend& backend) {
            backend.profiles = {TunnelProfileState{subID, platform::VPNStatus::Connected,
                    QDateTime::currentDateTimeUtc()}};
            platform::Clock* clock = &this->clock;
            // The captures of a coroutine lambda live in the closure, not in the coroutine's
            // frame, so the closure has to stay in initilizeHold for as long as the sleep is
            // pending.
            backend.initilizeHold = [clock]() -> QCoro::Task<> {
                co_await clock->sleepFor(std::chrono::milliseconds(400));
            };
        };
    }

    const BundleInfo bundle{std::string("RAVIX"), std::string("1.0.0"), std::string(kBundle)};
};

TEST_F(StartUpTest, OpenVPNSettingsAtStart)
{
    // The key goes into the keychain before the settings are built, because the config carries the
    // key's bytes as they are stored at that moment.
    const SymmetricKey key = CryptionManager::makeKey();
    keychainManager->saveCryptionKey(key);
    const OpenVPNConfig config = startUpOpenVPNConfig(*keychainManager, bundle, "https://api.example");
    EXPECT_EQ(config.vpnName, "");
    EXPECT_FALSE(config.connectInfo);
    EXPECT_EQ(config.appName, "RAVIX");
    EXPECT_EQ(config.bundleID, kBundle);
    EXPECT_EQ(config.baseURL, "https://api.example");
    EXPECT_EQ(config.cryptionKey, CryptionManager::keyData(key));
    EXPECT_EQ(config.os, OSPlatform::macOS);
    EXPECT_TRUE(config.isSystemextension);
    EXPECT_TRUE(config.isAutoConnect);
    EXPECT_EQ(config.secAutoConnect, 0);
    EXPECT_FALSE(config.isDebugMode());
}

TEST_F(StartUpTest, MissingBundleValuesGiveEmptyTexts)
{
    const BundleInfo bare;
    const OpenVPNConfig config = startUpOpenVPNConfig(*keychainManager, bare, "https://api.example");
    EXPECT_EQ(config.appName, "");
    EXPECT_EQ(config.bundleID, "");
    EXPECT_TRUE(config.cryptionKey.isEmpty());
    // Without a version the prefix stays, including its trailing space.
    EXPECT_EQ(appVersionText(bare), "ver ");
    EXPECT_EQ(appVersionText(bundle), "ver 1.0.0");

    // A first start: no token key yet, and the VPN manager is still set up.
    auto finished = drive(setupVPN(*services, bundle, "https://api.example"));
    EXPECT_FALSE(finished->error);
    ASSERT_TRUE(vpn->openVPNCofig);
    EXPECT_TRUE(vpn->openVPNCofig->cryptionKey.isEmpty());
}

struct MarkCase
{
    const char* name;
    std::optional<std::string> upSubID; // the tunnel still up; nullopt: none
    std::optional<ServiceModel> stored;
    // The expected isNeedTerminated once setupVPN has finished.
    bool marked;
};

// GoogleTest finds this overload by argument lookup and prints the row's name in failures instead
// of raw bytes.
void PrintTo(const MarkCase& c, std::ostream* os)
{
    *os << c.name;
}

ServiceModel stored(std::string subID, std::string type)
{
    return ServiceModel(2, std::move(subID), std::move(type), "203.0.113.2", "2030-01-01 00:00:00", "normal",
            "ovpn", "N");
}

class TerminateMarkTest : public StartUpTest, public ::testing::WithParamInterface<MarkCase>
{
};

// The mark needs a tunnel that is up, a stored service with the same subID, and the type "dynamic"
// in exactly that case: the row with "Dynamic" matches on subID and still stays unmarked.
TEST_P(TerminateMarkTest, MarksOnlyTheStoredDynamicServiceThatIsStillUp)
{
    const MarkCase& c = GetParam();
    if (c.upSubID)
        tunnelStillUp(*c.upSubID);
    if (c.stored)
        data->saveService(*c.stored);
    auto finished = drive(setupVPN(*services, bundle, "https://api.example"));
    // Five of the six rows expect false, which is also what an unfinished setup could show, so the
    // end of the run is asserted first.
    ASSERT_TRUE(finished->done);
    EXPECT_EQ(vpn->isNeedTerminated, c.marked);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, TerminateMarkTest, ::testing::Values(
    MarkCase{"DynamicStillUp",      "SUB-DYNAMIC-0002", stored("SUB-DYNAMIC-0002", "dynamic"), true},
    MarkCase{"OtherServiceUp",      "SUB-STATIC-0001",  stored("SUB-DYNAMIC-0002", "dynamic"), false},
    MarkCase{"StaticStillUp",       "SUB-STATIC-0001",  stored("SUB-STATIC-0001", "static"),   false},
    MarkCase{"TypeInOtherCase",     "SUB-DYNAMIC-0002", stored("SUB-DYNAMIC-0002", "Dynamic"), false},
    MarkCase{"NothingUp",           std::nullopt,       stored("SUB-DYNAMIC-0002", "dynamic"), false},
    MarkCase{"NothingStored",       "SUB-DYNAMIC-0002", std::nullopt,                          false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(StartUpTest, WaitsForTheRestoreBeforeReadingTheCurrentVPN)
{
    tunnelStillUp("SUB-DYNAMIC-0002");
    data->saveService(stored("SUB-DYNAMIC-0002", "dynamic"));
    auto finished = launch(setupVPN(*services, bundle, "https://api.example"));
    // Real time passes and events are handled here, but the fixture's clock stands still, so none
    // of the 400 ms hold has elapsed yet.
    QTest::qWait(20);
    EXPECT_FALSE(finished->done); // the restore is still looking
    EXPECT_TRUE(vpn->isRestoring());
    // Moves the clock by exactly the length of the hold, which lets the restore continue; the wait
    // below gives the rest of setupVPN time to finish.
    clock.advance(std::chrono::milliseconds(400));
    ASSERT_TRUE(waitUntil([&] { return finished->done; }));
    ASSERT_TRUE(vpn->current);
    EXPECT_EQ(vpn->current->subID, "SUB-DYNAMIC-0002");
    EXPECT_TRUE(vpn->isNeedTerminated);
}

} // namespace
} // namespace ravix::test
