/*
 * Drives the service detail screen's model against a simulated backend, a fake tunnel service and
 * fake tunnel back-ends, and checks its buttons, texts, clock, popups and the requests it causes.
 * Tests put up a tunnel directly or connect from a screen, act as the member would, then drive the
 * event loop until an outcome is reached. The screens share one VPN manager and one stored
 * service, so an action on one screen shows on the others. Many checks compare the exact list of
 * bus notifications, so tests clear that list just before the step they examine.
 */
#include "RAVIX/core/Services/VPNDetailViewModel.h"

#include <QFile>
#include <QCoro/QCoroSignal>
#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Design/tokens/ColorTokens.h"
#include "Design/assets/Localization.h"
#include "RAVIX/core/Common/AppInfo.h"
#include "api_client/APIManager.h"
#include "tests/RAVIX/core/Services/ServiceFixture.h"
#include "tools/backend_sim/BackendSim.h"
#include "vpn_control/CryptionManager.h"

namespace ravix::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Status = VPNDetailViewModel::ButtonStatus;

class VPNDetailViewModelTest : public ServiceFixture
{
protected:
    // The simulated services get one common pay type, which the "-normal" endings of the payment
    // addresses checked further down agree with.
    void SetUp() override
    {
        Localization::setLanguage(QStringLiteral("en"));
        ServiceFixture::SetUp();
        for (auto& service : sim.data().services)
            service.payType = "normal";
    }

    // The models go first: they were built on `services` and must not outlive what the base
    // fixture takes down.
    void TearDown() override
    {
        models.clear();
        ServiceFixture::TearDown();
        Localization::setLanguage({});
    }

    // Makes a screen that has not yet looked at the tunnel or loaded its record. The returned
    // reference stays valid when further screens are made, because the vector holds pointers and
    // the models themselves do not move.
    VPNDetailViewModel& model(const QString& subID)
    {
        models.push_back(std::make_unique<VPNDetailViewModel>(*services, subID,
                [] { return std::optional<std::string>(kDeviceIdentifier); }));
        return *models.back();
    }

    // A screen as the member finds it: made, then synchronized once with the tunnel and the
    // backend. A tunnel or a scripted answer that it should see has to be set up before this call.
    VPNDetailViewModel& shown(const QString& subID)
    {
        VPNDetailViewModel& m = model(subID);
        drive(m.syncVPNStatus());
        return m;
    }

    // Connects `m`'s service over `type` from its screen and waits for the attempt's outcome to reach it.
    void connectFrom(VPNDetailViewModel& m, VPNType type)
    {
        if (type == VPNType::ikev2)
            m.selectIKEv2();
        else
            m.selectOpenVPN();
        // Counted beforehand and expected to grow by one, so a success left over from an earlier
        // connect in the same test is not taken for this one.
        const int completes = heard(std::string("Complete_VPN true ") + publicIPFor(type, m.subID()));
        m.connectButton();
        // Shown at once; stored once the model has reloaded the record after its pause.
        ASSERT_TRUE(driveUntil([&] {
            // The condition joins the notification, the screen's own fields and the stored record,
            // since they do not change at the same moment. Going on after the first of them would
            // let the next step run into the reload that is still under way.
            const auto stored = data->fetchService();
            return heard(std::string("Complete_VPN true ") + publicIPFor(type, m.subID())) == completes + 1
                    && m.isCurrentVPN() && m.isTimerRunning() && stored
                    && stored->subID == std::optional<std::string>(m.subID().toStdString());
        })) << "not connected; heard: "
            << ::testing::PrintToString(notifications) << ", popups: " << ::testing::PrintToString(popups);
    }

    // What "Complete_VPN" carries: the provider's report for OpenVPN, the connect info for IKEv2.
    std::string publicIPFor(VPNType type, const QString& subID)
    {
        // The fake OpenVPN provider reports a fixed address, so the service does not matter here.
        if (type == VPNType::openVPN)
            return kAttemptPublicIP;
        // An ID the backend does not know falls through to the empty string.
        for (const auto& service : sim.data().services) {
            if (service.subID == subID.toStdString())
                return service.publicIP;
        }
        return {};
    }

    // The scripted terminated answer, `times` times.
    void terminatedAnswers(int status, int times = 1)
    {
        // The body is the same for each status; the tests vary the status code alone. `times` lets
        // one call cover a report and its retry.
        sim.script("POST", "/api/v2/app/terminated", {status, {}, R"({"code":"x","message":"x"})", {}, false},
                times);
    }

    // Flushes the keychain first, so that a write or removal still queued counts. True means that
    // the token file or the key is there; a false result therefore proves that both are gone.
    bool handOverPresent()
    {
        platform::blockingWait(keychainManager->flush());
        return QFile::exists(tokenFile()) || keychainManager->cryptionKey().has_value();
    }

    std::vector<std::unique_ptr<VPNDetailViewModel>> models;
};

// ---- State and display ----------------------------------------------------------------------------------

struct StatusCase
{
    const char* name;
    // The letter case matters: "n" is a row of its own and counts as not active, like "Y" or an
    // absent field.
    std::optional<std::string> endedYn; // nullopt: the field is absent
    int tunnel;                         // 0 none, 1 this service's, 2 another service's
    Status expected;
};

void PrintTo(const StatusCase& c, std::ostream* os)
{
    *os << c.name;
}

class VPNDetailStatusTest : public VPNDetailViewModelTest, public ::testing::WithParamInterface<StatusCase>
{
};

// Crosses the record's end flag with whose tunnel is up. Exactly "N" gives connect, or disconnect
// over this service's own tunnel. Another value or none gives onlyDisconnect over the own tunnel
// and serviceApply otherwise.
TEST_P(VPNDetailStatusTest, ButtonStatusFollowsTheRecordAndTheTunnel)
{
    const StatusCase& c = GetParam();
    // Built by hand so that the flag can be missing altogether. With "N" the data part reads
    // {"subId":"SUB-STATIC-0001","srvType":"static","serviceEndedYn":"N"}.
    std::string body = R"({"status":true,"data":{"subId":"SUB-STATIC-0001","srvType":"static")";
    if (c.endedYn)
        body += R"(,"serviceEndedYn":")" + *c.endedYn + "\"";
    body += "}}";
    sim.script("GET", "/api/v2/app/service/SUB-STATIC-0001",
            {200, {{"Content-Type", "application/json"}}, QByteArray::fromStdString(body), {}, false});
    if (c.tunnel == 1)
        tunnelUp(VPNType::ikev2, kStaticService, false);
    // The service type passed here differs from the screen's on purpose: a dynamic service's
    // tunnel is up while the static one is shown.
    if (c.tunnel == 2)
        tunnelUp(VPNType::ikev2, kDynamicService, true);
    VPNDetailViewModel& m = shown(kStaticService);
    EXPECT_EQ(m.buttonStatus(), c.expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Records, VPNDetailStatusTest, ::testing::Values(
    StatusCase{"ActiveNoTunnel",              "N", 0, Status::connect},
    StatusCase{"ActiveAnotherServicesTunnel", "N", 2, Status::connect},
    StatusCase{"ActiveOwnTunnel",             "N", 1, Status::disconnect},
    StatusCase{"EndedOwnTunnel",              "Y", 1, Status::onlyDisconnect},
    StatusCase{"LowerCaseOwnTunnel",          "n", 1, Status::onlyDisconnect},
    StatusCase{"AbsentOwnTunnel",    std::nullopt, 1, Status::onlyDisconnect},
    StatusCase{"EndedNoTunnel",               "Y", 0, Status::serviceApply},
    StatusCase{"LowerCaseNoTunnel",           "n", 0, Status::serviceApply},
    StatusCase{"AbsentNoTunnel",     std::nullopt, 2, Status::serviceApply}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(VPNDetailViewModelTest, WithoutARecordOnlyDisconnectIsOffered)
{
    // Made with `model`, not `shown`: nothing has been loaded, which is the state under test.
    VPNDetailViewModel& m = model(kStaticService);
    m.updateButtonStatus();
    EXPECT_EQ(m.buttonStatus(), Status::onlyDisconnect);
    EXPECT_FALSE(m.isDisconnectEnabled()) << "no tunnel is up: nothing to disconnect";
}

struct ServiceLossCase
{
    // Used as the test's name suffix, so letters and digits only.
    const char* name;
    std::optional<VPNType> tunnel; // this service's tunnel up when netd goes; nullopt: none
    const char* notice;            // a part of what the screen says while netd is gone
    const char* title;             // the status title's key meanwhile
    bool upAfterReturn;            // the tunnel's buttons once netd is back (netd's stop ends IKEv2)
};

void PrintTo(const ServiceLossCase& c, std::ostream* os)
{
    *os << c.name;
}

class VPNDetailServiceLossTest : public VPNDetailViewModelTest,
                                 public ::testing::WithParamInterface<ServiceLossCase>
{
};

// ravix-netd stops while the screen shows the service: the buttons agree with a tunnel that is gone (no
// Disconnect that cannot reach the service), the screen says what that means and what to do, Connect says
// at once that the service does not run; once netd is back the screen shows this service's tunnel again.
TEST_P(VPNDetailServiceLossTest, ButtonsAndNoticeFollowTheService)
{
    const ServiceLossCase& c = GetParam();
    if (c.tunnel)
        tunnelUp(*c.tunnel, kStaticService, false);
    // The tunnel has to be up before the screen looks, so that the button status asserted below
    // starts out right for the row.
    VPNDetailViewModel& m = shown(kStaticService);
    platform::blockingWait(netd->request("hello")); // the client's link is up
    ASSERT_EQ(m.buttonStatus(), c.tunnel ? Status::disconnect : Status::connect);
    EXPECT_EQ(m.serviceNotice(), QString());

    // Destroying the fake service takes its socket away. The model learns of it through the event
    // loop, hence the wait before the checks.
    extension.reset();
    ASSERT_TRUE(driveUntil([&] { return m.isServiceDown(); }));
    // Also expected in the OpenVPN row, where a tunnel was up a moment ago: a Disconnect button
    // would have no service to reach.
    EXPECT_EQ(m.buttonStatus(), Status::connect);
    EXPECT_TRUE(m.isConnectEnabled());
    EXPECT_FALSE(m.isDisconnectEnabled());
    EXPECT_TRUE(m.isRadioEnabled());
    EXPECT_FALSE(m.isTimerRunning());
    EXPECT_TRUE(m.serviceNotice().contains(QLatin1String("ravix-netd")));
    EXPECT_TRUE(m.serviceNotice().contains(QLatin1String(c.notice))) << m.serviceNotice().toStdString();
    EXPECT_EQ(m.vpnConnect(), Localization::localized(QString::fromLatin1(c.title)));

    // Cleared so that the list holds what Connect causes. There is no wait between the press and
    // the check, so the popup has to come within the call itself.
    notifications.clear();
    m.connectButton();
    EXPECT_THAT(notifications, ElementsAre("Push_Popup serviceNotRunning"));
    // Tried with both arguments. A disconnect that had started would have disabled the buttons by
    // the time of the check.
    m.disconnectButton(true);
    m.disconnectButton(false);
    EXPECT_FALSE(m.isDisableButton()) << "no disconnect started without the service";

    // The fake IKEv2 system is not tied to the fake service, so its status is set by hand. This
    // has to happen before the service returns, as the screen then looks at the tunnel again.
    if (c.tunnel == VPNType::ikev2)
        factory->ikev2System->status = platform::VPNStatus::Disconnected; // netd's stop took it down
    // Listens on the same socket path as before, which lets the existing client find it again
    // without being rebuilt.
    extension = std::make_unique<test::FakeExtensionService>(extensionDir.path() + "/netd.sock");
    ASSERT_TRUE(driveUntil([&] { return !m.isServiceDown(); }));
    EXPECT_EQ(m.serviceNotice(), QString());
    EXPECT_EQ(m.buttonStatus(), c.upAfterReturn ? Status::disconnect : Status::connect);
    // With OpenVPN the tunnel outlived the service, so Disconnect is live again although the title
    // still says that traffic is blocked. With IKEv2 the tunnel went, and Connect is live.
    EXPECT_EQ(m.isDisconnectEnabled(), c.upAfterReturn);
    EXPECT_EQ(m.isConnectEnabled(), !c.upAfterReturn) << "the title and the buttons disagree";
    EXPECT_EQ(m.vpnConnect(), Localization::localized(QString::fromLatin1(c.title)))
            << "before netd says anything of the tunnel";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Tunnels, VPNDetailServiceLossTest, ::testing::Values(
    ServiceLossCase{"OpenVPNUpStaysBlocked", VPNType::openVPN, "traffic stays blocked", "VPN_Blocked",    true},
    ServiceLossCase{"IKEv2Up",               VPNType::ikev2,   "no VPN can connect",    "VPN_Disconnect", false},
    ServiceLossCase{"NoTunnel",              std::nullopt,     "no VPN can connect",    "VPN_Disconnect", false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(VPNDetailViewModelTest, RadioLooks)
{
    // No tunnel is up, so the radios are free and OpenVPN is the type chosen to begin with. The
    // radio not selected looks enabled here; the disabled look belongs to a screen whose own
    // tunnel is up.
    VPNDetailViewModel& m = model(kStaticService);
    EXPECT_EQ(m.selectVPNType(), VPNType::openVPN);
    EXPECT_EQ(m.dataRaioOpenVPN().image, "Radio_Selected");
    EXPECT_EQ(m.dataRadioIKEv2().image, "Radio_Enable");

    m.selectRadio(VPNType::ikev2);
    EXPECT_EQ(m.selectVPNType(), VPNType::ikev2);
    EXPECT_EQ(m.dataRadioIKEv2().image, "Radio_Selected");
    EXPECT_EQ(m.dataRadioIKEv2().textColor, Color::Brand::primaryDark());
    EXPECT_EQ(m.dataRaioOpenVPN().image, "Radio_Enable");
    EXPECT_EQ(m.dataRaioOpenVPN().textColor, Color::Gray::gray40());
    EXPECT_EQ(m.dataRaioOpenVPN().text, "OpenVPN");
    EXPECT_EQ(m.dataRaioOpenVPN().size, 16);
    EXPECT_EQ(m.dataRaioOpenVPN().spacing, 4);
}

// The selected type comes from the running tunnel and replaces the initial OpenVPN choice. The
// other radio turns to its disabled image and to gray50, where a free but unselected one has
// gray40.
TEST_F(VPNDetailViewModelTest, OwnIKEv2TunnelLocksTheRadiosAndRunsTheClock)
{
    tunnelUp(VPNType::ikev2, kStaticService, false);
    VPNDetailViewModel& m = shown(kStaticService);
    EXPECT_EQ(m.selectVPNType(), VPNType::ikev2);
    EXPECT_EQ(m.dataRadioIKEv2().image, "Radio_Selected");
    EXPECT_EQ(m.dataRaioOpenVPN().image, "Radio_Disable");
    EXPECT_EQ(m.dataRaioOpenVPN().textColor, Color::Gray::gray50());
    EXPECT_FALSE(m.isRadioEnabled());
    EXPECT_TRUE(m.isTimerRunning());
    EXPECT_EQ(m.vpnConnect(), "Connected");
}

TEST_F(VPNDetailViewModelTest, StatusChangesApplyInTheOrderTheyArrive)
{
    tunnelUp(VPNType::ikev2, kStaticService, false);
    VPNDetailViewModel& m = shown(kStaticService);
    std::vector<QString> titles;
    // Records the title at each change signal, so a status that was skipped or applied out of turn
    // shows in the list even though the final title might be right.
    QObject::connect(&m, &VPNDetailViewModel::vpnConnectChanged, &recorder,
            [&] { titles.push_back(m.vpnConnect()); });
    // Posted back to back without letting the event loop run, so several changes are waiting at
    // once. Reasserting and Disconnecting both read "Connecting", and Invalid reads
    // "Disconnected".
    for (const auto status : {platform::VPNStatus::Reasserting, platform::VPNStatus::Connected,
                 platform::VPNStatus::Disconnecting, platform::VPNStatus::Invalid}) {
        bus.post(NotificationName::vpnStatusDidChange, QVariant::fromValue(status));
    }
    // Carries text where a status is expected. It must add no fifth title and leave Invalid as the
    // last status.
    bus.post(NotificationName::vpnStatusDidChange, QStringLiteral("not a status")); // ignored
    ASSERT_TRUE(waitUntil([&] { return titles.size() == 4; }));
    EXPECT_THAT(titles, ElementsAre("Connecting", "Connected", "Connecting", "Disconnected"));
    // The posted status has to reach the shared manager too, not just this screen's title.
    EXPECT_EQ(vpn->vpnStatus, platform::VPNStatus::Invalid);
    EXPECT_FALSE(m.isTimerRunning());
    EXPECT_EQ(m.connectDate(), "");
}

// The clock counts this service's tunnel only: "connected" while no tunnel of this service is recorded
// (another service's, or one whose attempt has not ended) changes the status and leaves the clock stopped.
TEST_F(VPNDetailViewModelTest, ConnectedRunsTheClockOnlyForThisServicesTunnel)
{
    // No tunnel is recorded at this point, so the "connected" that follows belongs to no known
    // service.
    VPNDetailViewModel& fixed = shown(kStaticService);
    bus.post(NotificationName::vpnStatusDidChange, QVariant::fromValue(platform::VPNStatus::Connected));
    ASSERT_TRUE(waitUntil([&] { return fixed.vpnConnect() == "Connected"; }));
    EXPECT_FALSE(fixed.isTimerRunning());

    tunnelUp(VPNType::ikev2, kDynamicService, true);
    // Makes the screen read the recorded tunnel again. It was put up after the screen had looked,
    // and belongs to the dynamic service.
    fixed.checkCurrentVPN();
    // Reasserting goes between the two so that the second Connected is a change of status again
    // and not a repeat.
    bus.post(NotificationName::vpnStatusDidChange, QVariant::fromValue(platform::VPNStatus::Reasserting));
    bus.post(NotificationName::vpnStatusDidChange, QVariant::fromValue(platform::VPNStatus::Connected));
    ASSERT_TRUE(waitUntil([&] { return fixed.vpnStatus() == platform::VPNStatus::Connected; }));
    EXPECT_FALSE(fixed.isTimerRunning());
    EXPECT_EQ(fixed.connectDate(), "");
}

TEST_F(VPNDetailViewModelTest, TheClockCountsFromTheConnectedDateAndNoTickWritesAfterAStop)
{
    const QDateTime connected(QDate(2030, 1, 1), QTime(10, 0, 0));
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds, which gives the first text, 01:02:05.
    QDateTime now = connected.addSecs(3725);
    vpn->current = CurrentVPN{std::nullopt, std::string(kStaticService), connected};
    VPNDetailViewModel& m = model(kStaticService);
    // Two clocks are at work: this one, read through a reference to `now`, gives the time shown,
    // while the fixture's virtual clock decides when a tick comes. The test therefore moves both
    // by the same amount.
    m.setWallClock([&] { return now; });

    m.startTimer();
    EXPECT_EQ(m.connectDate(), "01:02:05");
    now = now.addSecs(1);
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return m.connectDate() == "01:02:06"; }));
    m.startTimer(); // a second start replaces the running clock
    // One pending sleep means one ticking loop. A second one would show that the earlier clock had
    // not been replaced.
    EXPECT_EQ(clock.pendingSleeps(), 1u);

    m.stopTimer();
    EXPECT_EQ(m.connectDate(), "");
    now = now.addSecs(5);
    clock.advance(std::chrono::seconds(5));
    // Gives a stray tick a chance to run on the real event loop; checking at once would pass even
    // if one were on its way.
    QTest::qWait(20);
    EXPECT_EQ(m.connectDate(), "") << "a tick of the stopped clock wrote";
    m.stopTimer(); // nothing runs: the text stays as it is
    EXPECT_EQ(m.connectDate(), "");

    // Leaving the screen stops the ticks and keeps the last text.
    m.startTimer();
    m.disappear();
    now = now.addSecs(3);
    clock.advance(std::chrono::seconds(3));
    QTest::qWait(20);
    // 3725 + 1 + 5 = 3731 seconds, or 01:02:11. The three seconds that passed after leaving the
    // screen would have made it 01:02:14.
    EXPECT_EQ(m.connectDate(), "01:02:11");

    // A connected date ahead of this machine's clock: zero, never a negative time.
    vpn->current->startDate = now.addSecs(90);
    // The start lies 90 seconds after `now`, so the plain difference would be -90 seconds.
    m.startTimer();
    EXPECT_EQ(m.connectDate(), "00:00:00");

    // No connected date: the clock writes nothing.
    vpn->current.reset();
    VPNDetailViewModel& other = model(kDynamicService);
    other.startTimer();
    EXPECT_EQ(other.connectDate(), "");
}

// A 401 on refresh leads to the login screen but must not pass for news about the tunnel: the
// connected state and the Disconnect button stay as they were.
TEST_F(VPNDetailViewModelTest, AnUnauthorizedRefreshLogsOutAndChangesNothing)
{
    tunnelUp(VPNType::ikev2, kStaticService, false);
    VPNDetailViewModel& m = shown(kStaticService);
    // Set so that the move to the login screen is a visible change of the root view.
    manager->setRootView(RootStatus::navigation);
    sim.revokeTokens();
    // The access token is dropped here as well as revoked at the backend, so the refresh cannot go
    // through on a token held in memory.
    api.setAccessToken(std::nullopt);
    drive(m.refreshPage());
    EXPECT_EQ(manager->rootView(), RootStatus::login);
    EXPECT_TRUE(m.isConnectedVPN());
    EXPECT_EQ(m.buttonStatus(), Status::disconnect);
}

// A backend that answers 500 says nothing about the tunnel. The screen shows the network error and
// returns to idle, while the tunnel, its buttons and the back-end are left alone.
TEST_F(VPNDetailViewModelTest, AFailedRefreshShowsTheNetworkErrorAndLeavesTheRunningTunnelShown)
{
    openVPNUp(kStaticService, OpenVPNMessageResponse::Connecting{OpenVPNConnectState::done, 0});
    VPNDetailViewModel& m = shown(kStaticService);
    ASSERT_EQ(m.buttonStatus(), Status::disconnect);
    popups.clear();
    sim.script("GET", "/api/v2/app/service/SUB-STATIC-0001",
            {500, {}, R"({"code":"500","message":"down"})", {}, false}, 1);
    drive(m.refreshPage());
    EXPECT_THAT(popups, ElementsAre("networkError"));
    EXPECT_TRUE(vpn->current) << "the tunnel is untouched";
    // Looks at the calls the fake back-ends received: the tunnel must not have been stopped and
    // removed behind an unchanged screen.
    EXPECT_EQ(factory->count("openvpn.stopAndRemove"), 0);
    EXPECT_TRUE(m.isConnectedVPN());
    EXPECT_TRUE(m.isCurrentVPN());
    EXPECT_EQ(m.buttonStatus(), Status::disconnect);
    EXPECT_EQ(m.status(), APIStatus::idle);
}

// ---- Connect and disconnect --------------------------------------------------------------------------

TEST_F(VPNDetailViewModelTest, IKEv2ConnectNeedsNoActivationAndNoTokenHandOver)
{
    // IKEv2 goes through the system's own client, so the tunnel service is asked nothing, no token
    // file or key is written, and no OpenVPN back-end is made.
    VPNDetailViewModel& m = shown(kStaticService);
    ASSERT_NO_FATAL_FAILURE(connectFrom(m, VPNType::ikev2));
    EXPECT_THAT(extension->requests, IsEmpty());
    EXPECT_FALSE(handOverPresent());
    EXPECT_FALSE(vpn->openVPNBackend());
    EXPECT_EQ(vpn->current->subID, std::optional<std::string>(kStaticService));
    EXPECT_EQ(m.buttonStatus(), Status::disconnect);
    EXPECT_FALSE(m.isRadioEnabled());
    EXPECT_EQ(m.connectedSubID(), QString(kStaticService));
    ASSERT_TRUE(data->fetchService());
    EXPECT_EQ(data->fetchService()->subID, std::optional<std::string>(kStaticService));
    // For IKEv2 the stored address is the one from the service's connect info; an OpenVPN attempt
    // stores what its provider reports.
    EXPECT_EQ(data->fetchService()->publicIP, std::optional<std::string>("203.0.113.10"));
}

// Follows the token from the keychain to the provider: the extension is activated, a new 32-byte
// key is made, the token is sealed into a file under it, and the same key goes into the provider's
// configuration. A mismatch between file and key would leave the provider unable to read the
// token.
TEST_F(VPNDetailViewModelTest, OpenVPNConnectHandsTheTokenOverUnderANewKey)
{
    VPNDetailViewModel& m = shown(kStaticService);
    ASSERT_NO_FATAL_FAILURE(connectFrom(m, VPNType::openVPN));
    EXPECT_THAT(extension->requests, ElementsAre(std::string("activate ") + kBundle + ".systemextension"));
    const auto key = keychainManager->cryptionKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 32);
    ASSERT_FALSE(factory->openVPNs.empty());
    // The last back-end made is the one this attempt configured; earlier ones may stem from the
    // restore at start.
    const auto& configured = factory->openVPNs.back()->configured;
    ASSERT_TRUE(configured);
    EXPECT_EQ(configured->cryptionKey, *key) << "the provider gets the key the file is sealed under";
    QFile file(tokenFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Undoes the hand-over in reverse: decrypt the file, then decode the Base64 text inside, which
    // must give the token the keychain holds.
    const QByteArray opened = CryptionManager::decrypt(file.readAll(), CryptionManager::key(*key));
    EXPECT_EQ(QByteArray::fromBase64(opened).toStdString(), keychainManager->getToken().value_or(""));
    EXPECT_EQ(data->fetchService()->publicIP, std::optional<std::string>(kAttemptPublicIP));

    // A second connect makes another key.
    m.disconnectButton(true);
    // Waits for the closing of the popup as well as for the tunnel's end, so that the second
    // connect does not start inside the first disconnect.
    ASSERT_TRUE(driveUntil([&] { return !m.isConnectedVPN() && heard("Push_Popup none") > 0; }));
    ASSERT_NO_FATAL_FAILURE(connectFrom(m, VPNType::openVPN));
    EXPECT_NE(keychainManager->cryptionKey(), key);
}

// ravix-netd does not run (its socket is gone): the popup names that cause, as the log does, not the
// member's access to the service.
TEST_F(VPNDetailViewModelTest, OpenVPNConnectWithoutTheServiceSaysItDoesNotRun)
{
    VPNDetailViewModel& m = shown(kStaticService);
    // Stopped after the screen has loaded and without driving the loop, so Connect is pressed
    // before the screen has had a turn to notice the loss.
    extension.reset();
    notifications.clear();
    m.connectButton();
    ASSERT_TRUE(driveUntil([&] { return heard("Complete_VPN false ") == 1 && !m.isDisableButton(); }));
    // The trailing blank in "Complete_VPN false " is real: the recorder writes the public IP after
    // it, and a failed attempt has none.
    EXPECT_THAT(notifications, ElementsAre("Push_Popup serviceNotRunning", "Complete_VPN false "));
    EXPECT_EQ(countRequests(QStringLiteral("/api/v2/app/terminate")), 0) << "no attempt started";
}

TEST_F(VPNDetailViewModelTest, OpenVPNConnectWithoutApprovalShowsTheGuideAndFails)
{
    // The activation request is answered, unlike with a stopped service, but the answer is that
    // the member must first approve the extension.
    extension->outcomes = {"needsApproval"};
    VPNDetailViewModel& m = shown(kStaticService);
    notifications.clear();
    m.connectButton();
    ASSERT_TRUE(driveUntil([&] { return heard("Complete_VPN false ") == 1 && !m.isDisableButton(); }));
    EXPECT_THAT(notifications, ElementsAre("Push_Popup launchSysex", "Complete_VPN false "));
    EXPECT_EQ(countRequests(QStringLiteral("/api/v2/app/terminate")), 0) << "no attempt started";
    // The activation comes before the hand-over, so a refusal must leave no token file and no key
    // behind.
    EXPECT_FALSE(handOverPresent());
    EXPECT_TRUE(m.isRadioEnabled());
    EXPECT_EQ(m.buttonStatus(), Status::connect);
}

TEST_F(VPNDetailViewModelTest, DisconnectOfAStaticServiceCleansUpWithoutATerminatedReport)
{
    VPNDetailViewModel& m = shown(kStaticService);
    ASSERT_NO_FATAL_FAILURE(connectFrom(m, VPNType::openVPN));
    notifications.clear();
    m.disconnectButton(true);
    ASSERT_TRUE(driveUntil([&] { return heard("Push_Popup none") == 1 && !m.isConnectedVPN(); }));
    // The order is part of the check: the popup opens, the end of the tunnel is announced, the
    // list is told to reset, and the popup closes last.
    EXPECT_THAT(notifications,
            ElementsAre("Push_Popup disconnect", "Complete_VPN false ", "List_Reset", "Push_Popup none"));
    EXPECT_THAT(terminated(), IsEmpty());
    EXPECT_FALSE(handOverPresent()) << "neither the token file nor the key item remains";
    EXPECT_FALSE(vpn->current);
    EXPECT_FALSE(m.isTimerRunning());
    EXPECT_EQ(m.buttonStatus(), Status::connect);
}

// A dynamic service's end has to be reported to the backend. The tunnel and the address shown go
// first, and the report follows after two seconds of virtual time.
TEST_F(VPNDetailViewModelTest, DisconnectOfADynamicServiceReportsItTwoSecondsLater)
{
    VPNDetailViewModel& m = shown(kDynamicService);
    ASSERT_NO_FATAL_FAILURE(connectFrom(m, VPNType::ikev2));
    // The connect has set the mark that the coming disconnect has to send a report; it must be
    // cleared again at the end.
    ASSERT_TRUE(vpn->isNeedTerminated);
    m.disconnectButton(true);
    ASSERT_TRUE(driveUntil([&] { return m.serviceData()->publicIP == std::optional<std::string>(""); }));
    EXPECT_FALSE(vpn->current);
    // 100 milliseconds short of the two seconds. The drive below then moves the virtual clock past
    // the rest.
    clock.advance(std::chrono::milliseconds(1900));
    QTest::qWait(20);
    EXPECT_THAT(terminated(), IsEmpty()) << "not before two seconds";
    ASSERT_TRUE(driveUntil([&] { return heard("Push_Popup none") == 1; }));
    EXPECT_THAT(terminated(), ElementsAre(kDynamicService));
    EXPECT_FALSE(vpn->isNeedTerminated);
}

// The fourth row of the connect command: the screen did not know whose tunnel was up. The report names
// the service whose tunnel went, never the screen's own.
TEST_F(VPNDetailViewModelTest, ConnectOverAnUnknownTunnelReportsTheServiceItTookDown)
{
    // A tunnel without a service ID: the screen sees that something is connected but cannot tell
    // whose it is.
    vpn->current = CurrentVPN{VPNType::openVPN, std::nullopt, std::nullopt};
    vpn->isNeedTerminated = true;
    VPNDetailViewModel& m = shown(kStaticService);
    ASSERT_TRUE(m.isConnectedVPN());
    ASSERT_FALSE(m.connectedSubID());
    vpn->current->subID = kDynamicService; // the tunnel's name arrives after the screen looked
    notifications.clear();
    // The disconnect's outcome is followed by a reload of the record, after which the screen sets its
    // connection fields again: the second round starts only once that is over.
    QSignalSpy reloaded(&m, &VPNDetailViewModel::serviceDataChanged);
    // Connect works as a disconnect here. It takes the unknown tunnel down and starts no new
    // attempt, and the buttons are disabled while that runs.
    m.connectButton();
    EXPECT_TRUE(m.isDisableButton());
    ASSERT_TRUE(driveUntil(
            [&] { return heard("Push_Popup none") == 1 && !m.isDisableButton() && !reloaded.isEmpty(); }));
    EXPECT_THAT(terminated(), ElementsAre(kDynamicService));
    EXPECT_FALSE(vpn->isNeedTerminated);

    // Unknown also when it went: no report at all rather than one about the wrong service.
    vpn->current = CurrentVPN{VPNType::openVPN, std::nullopt, std::nullopt};
    vpn->isNeedTerminated = true;
    // Makes the screen look at the tunnel again, so that it knows of one that is up but still
    // unnamed.
    drive(m.refreshPage());
    m.connectButton();
    ASSERT_TRUE(driveUntil([&] { return heard("Push_Popup none") == 2 && !m.isDisableButton(); }));
    // The one entry is from the first round. The second added none, yet the mark is cleared all
    // the same.
    EXPECT_THAT(terminated(), ElementsAre(kDynamicService));
    EXPECT_FALSE(vpn->isNeedTerminated);
}

// The reload that follows a disconnect's outcome is held until the member has connected again, and
// released while that connect runs or once it has settled: the screen ends showing the tunnel that is up.
class VPNDetailLateReloadTest : public VPNDetailViewModelTest, public ::testing::WithParamInterface<bool>
{
protected:
    // Showing and connecting have already loaded the record a few times, so the test compares this
    // count with an earlier one and does not rely on an absolute number.
    int detailRequests() const
    {
        int count = 0;
        for (const auto& request : sim.requests())
            count += request.method == "GET"
                    && request.path == QByteArray("/api/v2/app/service/") + kDynamicService;
        return count;
    }

    // Counts the replies and the future watchers that live under the shared session. Zero means
    // that no answer is still on its way and none is waiting to be taken up.
    static int repliesInFlight()
    {
        QNetworkAccessManager* session = APIManager::sharedSession();
        return static_cast<int>(session->findChildren<QNetworkReply*>().size()
                + session->findChildren<QFutureWatcherBase*>().size());
    }
};

// Two orders of events must end alike. In both, the record requested after the disconnect is held
// back while the member connects again. It is let go either while the new attempt is still loading
// its tunnel or after that attempt has fully settled, and in neither case may it make the screen
// look disconnected.
TEST_P(VPNDetailLateReloadTest, AReloadOfTheDisconnectLeavesTheNewTunnelShown)
{
    const bool afterSettled = GetParam();
    VPNDetailViewModel& m = shown(kDynamicService);
    ASSERT_NO_FATAL_FAILURE(connectFrom(m, VPNType::openVPN));

    auto gate = std::make_shared<tools::AnswerGate>();
    tools::Answer held{200, {{"Content-Type", "application/json"}},
            QByteArray(R"({"status":true,"data":{"subId":")") + kDynamicService
                    + R"(","srvType":"dynamic","serviceEndedYn":"N"}})",
            {}, false};
    held.gate = gate;
    // Scripted for a single request, so it holds the disconnect's reload; the reload of the second
    // connect gets the simulator's usual answer.
    sim.script("GET", QByteArray("/api/v2/app/service/") + kDynamicService, held, 1);
    const int before = detailRequests();
    notifications.clear();
    m.disconnectButton(true);
    // The count shows that the held request has really reached the backend. Connecting before that
    // could give the held answer to the wrong reload.
    ASSERT_TRUE(driveUntil([&] {
        return heard("Complete_VPN false ") == 1 && heard("Push_Popup none") >= 1
                && detailRequests() == before + 1;
    }));
    ASSERT_FALSE(m.isConnectedVPN());

    // During: the second attempt waits in loading its tunnel until the reload has landed.
    auto loading = std::make_shared<tools::AnswerGate>();
    auto loadingReached = std::make_shared<bool>(false);
    if (!afterSettled) {
        // The earlier preparation is kept and called first, since it is what makes the fake
        // provider report a finished connect.
        const auto prepare = factory->prepareOpenVPN;
        factory->prepareOpenVPN = [prepare, loading, loadingReached](test::FakeOpenVPNBackend& backend) {
            prepare(backend);
            backend.initilizeHold = [loading, loadingReached]() -> QCoro::Task<> {
                *loadingReached = true;
                // Checked before waiting: a gate that is already open will not send its signal
                // again, and the wait would not end.
                if (!loading->isOpen())
                    co_await qCoro(loading.get(), &tools::AnswerGate::opened);
            };
        };
    }
    m.connectButton();
    if (afterSettled) {
        // The second attempt's outcome, its own reload and the public IP it stores, all before the first
        // reload's answer.
        ASSERT_TRUE(driveUntil([&] {
            // Two more record requests than before with one reply outstanding: the second reload
            // has landed, and what is left is the held one.
            return heard(std::string("Complete_VPN true ") + kAttemptPublicIP) == 1
                    && detailRequests() == before + 2 && repliesInFlight() == 1 && m.isTimerRunning();
        }));
        ASSERT_EQ(m.serviceData()->publicIP, std::optional<std::string>(kAttemptPublicIP));
        gate->open();
    } else {
        ASSERT_TRUE(driveUntil([&] { return *loadingReached; }));
        gate->open();
        // The old reload has been fully taken up while the attempt is still running, as the next
        // two checks confirm before the tunnel may go on loading.
        ASSERT_TRUE(driveUntil([&] { return repliesInFlight() == 0; }));
        EXPECT_TRUE(m.connection().isRunning());
        EXPECT_EQ(heard(std::string("Complete_VPN true ") + kAttemptPublicIP), 0);
        loading->open();
    }
    // Both ways meet here. The success is heard once and nothing is in flight, so no late answer
    // can change the fields after the checks.
    ASSERT_TRUE(driveUntil([&] {
        return heard(std::string("Complete_VPN true ") + kAttemptPublicIP) == 1
                && detailRequests() == before + 2 && repliesInFlight() == 0;
    }));

    ASSERT_TRUE(vpn->current);
    EXPECT_TRUE(m.isConnectedVPN());
    EXPECT_TRUE(m.isCurrentVPN());
    EXPECT_EQ(m.vpnConnect(), Localization::localized(QStringLiteral("VPN_Connected")));
    EXPECT_EQ(m.buttonStatus(), Status::disconnect);
    EXPECT_TRUE(m.isDisconnectEnabled());
    EXPECT_FALSE(m.isConnectEnabled());
    EXPECT_TRUE(m.isTimerRunning());
    EXPECT_FALSE(m.connectDate().isEmpty());
    EXPECT_EQ(m.selectVPNType(), VPNType::openVPN);
    EXPECT_FALSE(m.isRadioEnabled());
    // The card shows the public IP the attempt reported and stored, not the record the disconnect reloaded.
    ASSERT_TRUE(m.serviceData());
    // The held answer carries no public IP, so a screen that had taken it over would have lost the
    // address.
    EXPECT_EQ(m.serviceData()->publicIP, std::optional<std::string>(kAttemptPublicIP));
    const auto stored = data->fetchService();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->publicIP, std::optional<std::string>(kAttemptPublicIP));
}

// Bool() yields false and true, and the value stands for `afterSettled`: false releases the reload
// during the second connect, true after it.
INSTANTIATE_TEST_SUITE_P(ReleasedAt, VPNDetailLateReloadTest, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "AfterTheSecondConnect" : "DuringTheSecondConnect");
});

// The mark for a report must go even when the backend refuses the report. If it stayed, the next
// disconnect, here of a static service, would send a report that is not due.
TEST_F(VPNDetailViewModelTest, AFailedTerminatedReportLeavesNoMarkForALaterDisconnect)
{
    VPNDetailViewModel& dynamic = shown(kDynamicService);
    ASSERT_NO_FATAL_FAILURE(connectFrom(dynamic, VPNType::ikev2));
    terminatedAnswers(500);
    dynamic.disconnectButton(true);
    ASSERT_TRUE(driveUntil([&] { return heard("Push_Popup none") == 1; }));
    EXPECT_THAT(terminated(), ElementsAre(kDynamicService));
    EXPECT_FALSE(vpn->isNeedTerminated);

    VPNDetailViewModel& fixed = shown(kStaticService);
    ASSERT_NO_FATAL_FAILURE(connectFrom(fixed, VPNType::ikev2));
    fixed.disconnectButton(true);
    // The list is not cleared between the two disconnects, so the second one is awaited as a count
    // of two.
    ASSERT_TRUE(driveUntil([&] { return heard("Push_Popup none") == 2; }));
    EXPECT_THAT(terminated(), ElementsAre(kDynamicService)) << "the static service's end is never reported";
}

// A 401 to the report ends the session. The login screen must not appear with a popup still open
// on top, nor with the sealed token or its key left on the machine.
TEST_F(VPNDetailViewModelTest, AnUnauthorizedDisconnectStillRemovesTheTokenHandOver)
{
    VPNDetailViewModel& m = shown(kDynamicService);
    ASSERT_NO_FATAL_FAILURE(connectFrom(m, VPNType::openVPN));
    ASSERT_TRUE(handOverPresent());
    manager->setRootView(RootStatus::navigation);
    terminatedAnswers(401);
    notifications.clear();
    m.disconnectButton(true);
    ASSERT_TRUE(driveUntil([&] { return manager->rootView() == RootStatus::login; }));
    EXPECT_FALSE(handOverPresent());
    // Shorter than an ordinary disconnect: no "Complete_VPN" and no "List_Reset" when the session
    // has ended.
    EXPECT_THAT(notifications, ElementsAre("Push_Popup disconnect", "Push_Popup none"))
            << "no popup is left open";
    EXPECT_FALSE(vpn->current);
}

// Without a record the status is onlyDisconnect, which could suggest that this screen may end the
// tunnel. It belongs to another service, so the button is dead and a direct call does nothing
// either.
TEST_F(VPNDetailViewModelTest, DisconnectOnAServiceWithoutARecordLeavesAnotherServicesTunnel)
{
    tunnelUp(VPNType::ikev2, kDynamicService, true);
    VPNDetailViewModel& m = shown(QStringLiteral("SUB-UNKNOWN-9")); // the backend does not know it
    EXPECT_FALSE(m.hasServiceData());
    EXPECT_EQ(m.buttonStatus(), Status::onlyDisconnect);
    EXPECT_FALSE(m.isDisconnectEnabled());
    notifications.clear();
    m.disconnectButton(false);
    // A short real wait, since there is no outcome to wait for: something wrongly started would
    // get its turn of the event loop here.
    QTest::qWait(20);
    EXPECT_THAT(notifications, IsEmpty());
    EXPECT_TRUE(vpn->current);

    // Before the screen has even looked at the tunnel.
    VPNDetailViewModel& fresh = model(QStringLiteral("SUB-UNKNOWN-9"));
    // This screen was not synchronized, so the refusal cannot rest on fields filled by an earlier
    // look at the tunnel.
    fresh.disconnectButton(false);
    QTest::qWait(20);
    EXPECT_TRUE(vpn->current);
}

// Both screens hear the same success notification. The static one learns that a tunnel is up and
// whose it is, but keeps its Connect button, its stopped clock and its own address.
TEST_F(VPNDetailViewModelTest, AnotherServicesSuccessDoesNotMakeThisOneConnected)
{
    VPNDetailViewModel& fixed = shown(kStaticService);
    VPNDetailViewModel& dynamic = shown(kDynamicService);
    ASSERT_NO_FATAL_FAILURE(connectFrom(dynamic, VPNType::ikev2));
    // The connect was awaited on the dynamic screen; the static one may take a few more turns to
    // follow.
    ASSERT_TRUE(driveUntil([&] { return fixed.isConnectedVPN(); }));
    EXPECT_FALSE(fixed.isCurrentVPN());
    EXPECT_EQ(fixed.connectedSubID(), QString(kDynamicService));
    EXPECT_EQ(fixed.buttonStatus(), Status::connect);
    EXPECT_FALSE(fixed.isTimerRunning());
    EXPECT_EQ(data->fetchService()->subID, std::optional<std::string>(kDynamicService))
            << "the stored service";
    EXPECT_EQ(fixed.serviceData()->publicIP, std::optional<std::string>("203.0.113.10"));
}

// The shortcut bypasses the button, so it has to apply the button's conditions itself: an active
// service, no attempt under way and no popup open.
TEST_F(VPNDetailViewModelTest, ConnectShortcutStartsNothingForAnEndedServiceNorAgainDuringAnAttempt)
{
    VPNDetailViewModel& ended = shown(kEndedService);
    ASSERT_EQ(ended.buttonStatus(), Status::serviceApply);
    ended.connectShortcut();
    QTest::qWait(20);
    EXPECT_EQ(countRequests(QStringLiteral("/api/v2/app/terminate")), 0);
    EXPECT_THAT(extension->requests, IsEmpty());

    VPNDetailViewModel& m = shown(kStaticService);
    m.selectIKEv2();
    m.connectShortcut();
    // Called without a turn of the event loop in between, so the first call must block the second
    // by itself.
    m.connectShortcut(); // again while the attempt runs
    ASSERT_TRUE(driveUntil([&] { return m.isCurrentVPN() && m.isTimerRunning(); }));
    EXPECT_EQ(countRequests(QStringLiteral("/api/v2/app/connect")), 1);

    // Under an open popup (the connect popup of the root screen) it does nothing either.
    drive(m.refreshPage());
    // Drops the recorded tunnel by hand; the refresh that follows brings the screen back to the
    // connect status, so the popup is the one thing left to hold the shortcut back.
    vpn->current.reset();
    drive(m.refreshPage());
    ASSERT_EQ(m.buttonStatus(), Status::connect);
    manager->showPopup(PopupType::connect({}));
    m.connectShortcut();
    QTest::qWait(20);
    EXPECT_EQ(countRequests(QStringLiteral("/api/v2/app/connect")), 1);
}

TEST_F(VPNDetailViewModelTest, PaymentPagesFollowTheServiceType)
{
    // Has to exist before the first page is opened, as it takes over the handling of web addresses
    // until it is destroyed at the end of the test.
    OpenedPages pages;
    VPNDetailViewModel& m = shown(kDynamicService);
    m.openPaymentPage(VPNServiceType::staticVPN);
    m.openPaymentPage(std::nullopt); // the record says dynamic
    m.applyService();
    m.openPaymentLink();
    m.openIPChange();
    const QString dynamic = paymentDynamicURL();
    // One address per call, in the order of the calls: the type passed in wins over the record,
    // and without one the record's type decides.
    EXPECT_THAT(pages.urls, ElementsAre(paymentStaticURL(), dynamic, dynamic, dynamic, ipChangeURL()));

    // A type that differs only in case: the static page, and the card's link does nothing.
    sim.data().services[1].serviceType = "Dynamic";
    drive(m.refreshPage());
    pages.urls.clear();
    m.openPaymentPage(std::nullopt);
    m.openPaymentLink();
    EXPECT_THAT(pages.urls, ElementsAre(paymentStaticURL()));
    EXPECT_TRUE(paymentStaticURL().endsWith("/payment/static-normal"));
    EXPECT_TRUE(dynamic.endsWith("/payment/dynamic-normal"));
}

// ---- Switching ------------------------------------------------------------------------------------------

TEST_F(VPNDetailViewModelTest, SwitchFromADynamicServiceReportsItThenConnectsThisOne)
{
    // The screen of the tunnel that will go is kept as well, to check at the end that it has
    // noticed the loss.
    VPNDetailViewModel& dynamic = shown(kDynamicService);
    ASSERT_NO_FATAL_FAILURE(connectFrom(dynamic, VPNType::openVPN));
    ASSERT_TRUE(handOverPresent());
    VPNDetailViewModel& m = shown(kStaticService);
    m.selectIKEv2();

    // "Cancel" changes nothing.
    m.connectButton();
    // Connecting while another service's tunnel is up asks first, and the popup names the service
    // that would be cut off.
    ASSERT_EQ(openPopup(), "duplicateConnect");
    EXPECT_EQ(manager->rootPopup()->subID(), QString(kDynamicService));
    manager->popupButtonPressed(false);
    QTest::qWait(20);
    EXPECT_EQ(vpn->current->subID, std::optional<std::string>(kDynamicService));

    m.connectButton();
    const int connectsBefore = countRequests(QStringLiteral("/api/v2/app/connect"));
    // Index of the first request of the switch itself; what was sent before is left out of the
    // comparison below.
    const auto before = sim.requests().size();
    notifications.clear();
    manager->popupButtonPressed(true);
    EXPECT_FALSE(m.isTimerRunning());
    ASSERT_TRUE(driveUntil([&] { return m.isCurrentVPN() && m.isTimerRunning(); }));
    EXPECT_EQ(notifications.front(), "Push_Popup disconnect");
    EXPECT_THAT(notifications, Contains(std::string("Complete_VPN true 203.0.113.10")));
    EXPECT_THAT(terminated(), ElementsAre(kDynamicService)) << "the service whose tunnel went";
    std::vector<std::string> after;
    for (auto i = before; i < sim.requests().size(); ++i)
        after.push_back(sim.requests()[i].method.toStdString() + " " + sim.requests()[i].path.toStdString());
    // Just a superset is asked for, because reloads of the record may fall between the two. The
    // order is checked separately, through the first request.
    EXPECT_THAT(after,
            ::testing::IsSupersetOf(
                    {std::string("POST /api/v2/app/terminated"), std::string("POST /api/v2/app/connect")}));
    EXPECT_EQ(after.front(), "POST /api/v2/app/terminated") << "reported before the new attempt starts";
    EXPECT_EQ(countRequests(QStringLiteral("/api/v2/app/connect")), connectsBefore + 1);
    EXPECT_FALSE(handOverPresent()) << "the old hand-over went; IKEv2 needs none";
    EXPECT_EQ(vpn->current->subID, std::optional<std::string>(kStaticService));
    EXPECT_FALSE(dynamic.isCurrentVPN());
    EXPECT_EQ(dynamic.buttonStatus(), Status::connect);
}

// No type is selected, so the attempt uses OpenVPN and needs the extension. Its approval is asked
// for before the other tunnel is touched, and a refusal therefore costs the member nothing.
TEST_F(VPNDetailViewModelTest, SwitchOverOpenVPNWithoutApprovalOnlyShowsTheGuide)
{
    VPNDetailViewModel& dynamic = shown(kDynamicService);
    ASSERT_NO_FATAL_FAILURE(connectFrom(dynamic, VPNType::ikev2));
    extension->outcomes = {"needsApproval"};
    VPNDetailViewModel& m = shown(kStaticService);
    m.connectButton();
    notifications.clear();
    manager->popupButtonPressed(true);
    ASSERT_TRUE(driveUntil([&] { return heard("Push_Popup launchSysex") == 1; }));
    QTest::qWait(20);
    EXPECT_THAT(notifications, ElementsAre("Push_Popup launchSysex"));
    EXPECT_EQ(vpn->current->subID, std::optional<std::string>(kDynamicService)) << "the other tunnel stays";
    // The static service's own address has been emptied on the screen by the switch that was
    // accepted, although the switch went no further.
    EXPECT_EQ(m.serviceData()->publicIP, std::optional<std::string>(""));
    EXPECT_FALSE(m.isTimerRunning());
}

// The old tunnel is already down when its report meets a 401. The session ends there: no new
// attempt, no failure popup on the login screen, and the mark for a report is cleared.
TEST_F(VPNDetailViewModelTest, SwitchWhoseReportIsUnauthorizedLogsOut)
{
    VPNDetailViewModel& dynamic = shown(kDynamicService);
    ASSERT_NO_FATAL_FAILURE(connectFrom(dynamic, VPNType::ikev2));
    VPNDetailViewModel& m = shown(kStaticService);
    m.selectIKEv2();
    manager->setRootView(RootStatus::navigation);
    terminatedAnswers(401);
    m.connectButton();
    notifications.clear();
    manager->popupButtonPressed(true);
    ASSERT_TRUE(driveUntil([&] { return manager->rootView() == RootStatus::login; }));
    QTest::qWait(20);
    EXPECT_EQ(heard("Push_Popup failConnect"), 0);
    EXPECT_EQ(openPopup(), "none");
    EXPECT_FALSE(vpn->isNeedTerminated);
    EXPECT_FALSE(vpn->current);
}

TEST_F(VPNDetailViewModelTest, SwitchWhoseReportFailsTriesOnceMoreThenShowsTheFailure)
{
    VPNDetailViewModel& dynamic = shown(kDynamicService);
    ASSERT_NO_FATAL_FAILURE(connectFrom(dynamic, VPNType::ikev2));
    VPNDetailViewModel& m = shown(kStaticService);
    m.selectIKEv2();
    // Two failing answers cover the first report and the single retry; a further attempt would
    // show as a third entry in `terminated()`.
    terminatedAnswers(500, 2);
    m.connectButton();
    notifications.clear();
    manager->popupButtonPressed(true);
    ASSERT_TRUE(driveUntil([&] { return heard("Push_Popup failConnect") == 1; }));
    EXPECT_THAT(terminated(), ElementsAre(kDynamicService, kDynamicService));
    // The disconnect popup is replaced by the failure popup and not closed first, so there is no
    // "Push_Popup none" in between.
    EXPECT_THAT(notifications,
            ElementsAre("Push_Popup disconnect", "Complete_VPN false ", "List_Reset",
                    "Push_Popup failConnect"));
    EXPECT_FALSE(vpn->isNeedTerminated);
    EXPECT_FALSE(vpn->current);
}

// Without a record there is nothing to connect to, but the member has already agreed to the
// switch: the other tunnel goes, its end is reported, and the failure is shown.
TEST_F(VPNDetailViewModelTest, SwitchOnAScreenWithoutARecordTakesTheOtherTunnelDownAndFails)
{
    VPNDetailViewModel& dynamic = shown(kDynamicService);
    ASSERT_NO_FATAL_FAILURE(connectFrom(dynamic, VPNType::ikev2));
    VPNDetailViewModel& m = shown(QStringLiteral("SUB-UNKNOWN-9"));
    ASSERT_FALSE(m.hasServiceData());
    m.selectIKEv2();
    m.connectButton();
    ASSERT_EQ(openPopup(), "duplicateConnect");
    notifications.clear();
    manager->popupButtonPressed(true);
    ASSERT_TRUE(driveUntil([&] { return heard("Push_Popup failConnect") == 1; }));
    EXPECT_THAT(notifications,
            ElementsAre("Push_Popup disconnect", "Complete_VPN false ", "List_Reset",
                    "Push_Popup failConnect"));
    EXPECT_FALSE(vpn->current);
    EXPECT_THAT(terminated(), ElementsAre(kDynamicService)) << "the tunnel that went is still reported";
    // The one request is from the dynamic service's connect at the start of the test.
    EXPECT_EQ(countRequests(QStringLiteral("/api/v2/app/connect")), 1) << "no new attempt";
}

} // namespace
} // namespace ravix::test
