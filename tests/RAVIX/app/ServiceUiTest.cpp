#include <QFile>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include "AppUiFixture.h"
#include "ServiceScreens.h"
#include "Design/ColorTokens.h"
#include "RAVIX/core/VPNDetailViewModel.h"
#include "RAVIX/core/VPNListViewModel.h"
#include "Utility/Utility.h"
#include "tests/RAVIX/core/ServiceFixture.h"

Q_IMPORT_QML_PLUGIN(DesignPlugin)
Q_IMPORT_QML_PLUGIN(RAVIXPlugin)

namespace ravix::test {
namespace {

// The services screens in the real window over the screen-model fixture's parts and fake tunnels.
class ServiceUiTest : public ServiceFixtureOn<AppUiFixture>
{
protected:
    void SetUp() override
    {
        ServiceFixtureOn<AppUiFixture>::SetUp();
        bus.unsubscribe(&receiver); // the window's root controller answers "Push_Popup"
        for (auto& service : sim.data().services)
            service.payType = "normal";
    }

    void TearDown() override
    {
        window.reset();
        ServiceFixtureOn<AppUiFixture>::TearDown();
    }

    QQuickItem* row(const QString& subID) { return ServiceScreens::row(win().contentItem(), subID); }

    void clickItem(QQuickItem* item)
    {
        ASSERT_NE(item, nullptr);
        driver().clickItem(item);
    }

    VPNDetailViewModel* detail() { return ServiceScreens::detail(win().contentItem()); }

    QString cardValue(const QString& key) { return ServiceScreens::cardValue(win().contentItem(), key); }

    // Logged in through the form, on the service list with its rows loaded.
    void loggedIn()
    {
        open();
        ASSERT_TRUE(appears("login"));
        click("idField");
        type("demo");
        click("passwordField");
        type("demo-password");
        click("loginButton");
        ASSERT_TRUE(appears("serviceList"));
        ASSERT_TRUE(driveUntil([&] { return row(kStaticService) && !find("fullIndicator"); }));
    }

    void openDetail(const QString& subID)
    {
        ASSERT_NO_FATAL_FAILURE(clickItem(row(subID)));
        ASSERT_TRUE(appears("serviceDetail"));
        ASSERT_TRUE(driveUntil([&] { return detail() && detail()->hasServiceData() && detail()->subID() == subID; }));
        ASSERT_TRUE(stacksSettle());
    }

    // Connected: the tunnel's status arrives as netd reports it, and the clock runs.
    bool connectedHere()
    {
        if (!driveUntil([&] { return detail()->isCurrentVPN() && openPopup() == "none"; }))
            return false;
        tunnelStatus(platform::VPNStatus::Connected);
        return driveUntil([&] { return !detail()->connectDate().isEmpty(); });
    }

    void tunnelStatus(platform::VPNStatus status)
    {
        bus.post(NotificationName::vpnStatusDidChange, QVariant::fromValue(status));
        settle();
    }
};

TEST_P(ServiceUiTest, MemberConnectsSwitchesAndDisconnects)
{
    if (!Utility::macAddress())
        GTEST_SKIP() << "no Ethernet interface gives this device an identifier";
    ASSERT_NO_FATAL_FAILURE(loggedIn());
    EXPECT_TRUE(row(kDynamicService));
    EXPECT_TRUE(row(kEndedService));
    screenshot("services");

    // A dynamic-IP service over OpenVPN.
    ASSERT_NO_FATAL_FAILURE(openDetail(kDynamicService));
    EXPECT_EQ(cardValue("IP"), "-") << "a dynamic service shows its address only while connected";
    screenshot("service-detail");
    click("connectButton");
    ASSERT_TRUE(driveUntil([&] { return openPopup() == "connect"; }));
    screenshot("service-connecting");
    ASSERT_TRUE(connectedHere());
    EXPECT_EQ(openPopup(), "none");
    EXPECT_EQ(cardValue("IP"), QString(kAttemptPublicIP));
    EXPECT_FALSE(find("radioOpenVPN")->isEnabled()) << "the protocol is locked while connected";
    screenshot("service-detail-connected");

    // Back on the list the connected service leads.
    click("backButton");
    ASSERT_TRUE(stacksSettle());
    ASSERT_TRUE(driveUntil([&] { return row(kDynamicService) && row(kDynamicService)->objectName() == "currentRow"; }));
    screenshot("services-connected");

    // Another service over IKEv2: the duplicate-connect popup, then the switch.
    ASSERT_NO_FATAL_FAILURE(openDetail(kStaticService));
    click("radioIKEv2");
    EXPECT_TRUE(detail()->selectVPNType() == VPNType::ikev2);
    click("connectButton");
    ASSERT_TRUE(appears("card"));
    EXPECT_EQ(openPopup(), "duplicateConnect");
    screenshot("popup-duplicateConnect");
    click("rightButton");
    ASSERT_TRUE(connectedHere());
    EXPECT_EQ(vpn->current->subID, std::optional<std::string>(kStaticService));
    EXPECT_EQ(terminated(), std::vector<std::string>{kDynamicService});
    screenshot("service-detail-switched");

    click("disconnectButton");
    ASSERT_TRUE(driveUntil([&] { return !detail()->isConnectedVPN() && openPopup() == "none"; }));
    tunnelStatus(platform::VPNStatus::Disconnected);
    EXPECT_FALSE(vpn->current);
    EXPECT_TRUE(find("connectButton")->isEnabled());
    screenshot("service-detail-disconnected");
}

// The provider's connect loop fails: the connect popup gives way to the failure popup, and once the
// member closed it the screen offers Connect again with nothing of the attempt left.
TEST_P(ServiceUiTest, AFailedConnectShowsTheFailureAndLeavesNothing)
{
    if (!Utility::macAddress())
        GTEST_SKIP() << "no Ethernet interface gives this device an identifier";
    factory->prepareOpenVPN = [](test::FakeOpenVPNBackend& backend) {
        backend.lastStatusAnswer = OpenVPNMessageResponse::Connecting{OpenVPNConnectState::fail, 0};
    };
    ASSERT_NO_FATAL_FAILURE(loggedIn());
    ASSERT_NO_FATAL_FAILURE(openDetail(kDynamicService));
    click("connectButton");
    ASSERT_TRUE(driveUntil([&] { return openPopup() == "failConnect"; })) << openPopup();
    screenshot("service-connect-failed");
    click("button");
    ASSERT_TRUE(driveUntil(
            [&] { return openPopup() == "none" && find("connectButton") && find("connectButton")->isEnabled(); }));
    EXPECT_FALSE(vpn->current);
    EXPECT_EQ(cardValue("IP"), "-");
    platform::blockingWait(keychainManager->flush());
    EXPECT_FALSE(QFile::exists(tokenFile())) << "the sealed token of a failed attempt stays behind";
    EXPECT_FALSE(keychainManager->cryptionKey());
}

TEST_P(ServiceUiTest, EndedServiceOffersOnlyTheApplyButton)
{
    ASSERT_NO_FATAL_FAILURE(loggedIn());
    clickItem(row(kEndedService));
    EXPECT_FALSE(find("serviceDetail")) << "an ended row opens nothing";
    navigation->pushNavigation(Navigation::serviceDetail(QString::fromLatin1(kEndedService)));
    ASSERT_TRUE(appears("serviceDetail"));
    ASSERT_TRUE(driveUntil([&] { return detail() && detail()->hasServiceData(); }));
    ASSERT_TRUE(stacksSettle());
    EXPECT_TRUE(find("applyButton"));
    EXPECT_FALSE(find("radioRow"));
    EXPECT_FALSE(find("connectButton"));
    EXPECT_FALSE(find("row_Product"));
    screenshot("service-detail-ended");

    OpenedPages pages;
    click("applyButton");
    ASSERT_EQ(pages.urls.size(), 1u);
    EXPECT_TRUE(pages.urls.front().endsWith("/payment/static-normal"));
}

TEST_P(ServiceUiTest, ConnectShortcutAndRefreshKey)
{
    if (!Utility::macAddress())
        GTEST_SKIP() << "no Ethernet interface gives this device an identifier";
    data->setShortcutConnect(std::string("1"));
    openStore();
    bus.unsubscribe(&receiver);
    ASSERT_NO_FATAL_FAILURE(loggedIn());

    // F5 reloads the list.
    const int lists = countRequests(QStringLiteral("/api/v2/app/service"));
    key(Qt::Key_F5);
    ASSERT_TRUE(driveUntil([&] { return countRequests(QStringLiteral("/api/v2/app/service")) == lists + 1; }));

    ASSERT_NO_FATAL_FAILURE(openDetail(kStaticService));
    click("radioIKEv2");
    key(Qt::Key_1, Qt::AltModifier);
    ASSERT_TRUE(connectedHere());
    key(Qt::Key_1, Qt::AltModifier); // connected: nothing more
    QTest::qWait(50);
    EXPECT_EQ(countRequests(QStringLiteral("/api/v2/app/connect")), 1);
}

// The shortcuts act on the screen on show only. F5 under a pushed detail leaves the hidden list alone
// (a reload marks it refreshing at once). With a second detail pushed over the first, Alt + the connect
// key belongs to the one on show: were the hidden one's still live, the two would clash and neither run.
TEST_P(ServiceUiTest, ShortcutsActOnlyOnTheScreenOnShow)
{
    if (!Utility::macAddress())
        GTEST_SKIP() << "no Ethernet interface gives this device an identifier";
    data->setShortcutConnect(std::string("1"));
    openStore();
    bus.unsubscribe(&receiver);
    ASSERT_NO_FATAL_FAILURE(loggedIn());
    auto* list = qobject_cast<VPNListViewModel*>(find("serviceList")->property("viewModel").value<QObject*>());
    ASSERT_NE(list, nullptr);

    ASSERT_NO_FATAL_FAILURE(openDetail(kStaticService));
    QSignalSpy refreshes(list, &ViewModel::isRefreshChanged);
    key(Qt::Key_F5);
    EXPECT_EQ(refreshes.count(), 0) << "F5 reloaded the list hidden under the detail";
    EXPECT_FALSE(list->isRefresh());

    navigation->pushNavigation(Navigation::serviceDetail(QString::fromLatin1(kDynamicService)));
    ASSERT_TRUE(
            driveUntil([&] { return detail() && detail()->subID() == kDynamicService && detail()->hasServiceData(); }));
    ASSERT_TRUE(stacksSettle());
    ASSERT_EQ(detail()->subID(), kDynamicService) << "the covered detail is still on show";
    click("radioIKEv2");
    key(Qt::Key_1, Qt::AltModifier);
    ASSERT_TRUE(connectedHere());
    ASSERT_TRUE(vpn->current);
    EXPECT_EQ(vpn->current->subID, std::optional<std::string>(kDynamicService));
    EXPECT_EQ(countRequests(QStringLiteral("/api/v2/app/connect")), 1);
}

// The end of a reload clears both flags in one spring (0.5 s response, 0.7 damping): the full-screen
// indicator fades out on it instead of vanishing.
TEST_P(ServiceUiTest, ReloadEndsInTheSpringFade)
{
    ASSERT_NO_FATAL_FAILURE(loggedIn());
    auto* list = qobject_cast<VPNListViewModel*>(find("serviceList")->property("viewModel").value<QObject*>());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->clearAnimation(), (SpringAnimationData{0.5, 0.7, 0}));

    click("refreshButton");
    ASSERT_TRUE(driveUntil([&] { return list->isShowIndicator(); }));
    QQuickItem* indicator = find("fullIndicator");
    ASSERT_NE(indicator, nullptr);
    std::vector<std::pair<bool, qreal>> seen; // (fading, opacity) when the flags have cleared
    QObject::connect(list, &ViewModel::isRefreshChanged, indicator, [&] {
        if (!list->isRefresh() && !list->isShowIndicator())
            seen.emplace_back(indicator->property("fading").toBool(), indicator->opacity());
    });
    QSignalSpy fading(indicator, SIGNAL(fadingChanged()));
    ASSERT_TRUE(driveUntil([&] { return !list->isRefresh() && !find("fullIndicator"); }));
    ASSERT_GE(seen.size(), 1u);
    EXPECT_TRUE(seen[0].first) << "the indicator was cleared without the fade";
    EXPECT_GT(seen[0].second, 0.5) << "the indicator jumped";
    EXPECT_GE(fading.count(), 2);
    EXPECT_EQ(fading.count() % 2, 0); // each fade began and ended
    EXPECT_EQ(indicator->opacity(), 0);
}

// The list and the detail start right under the title bar; the card's labels share one column 50 wide,
// drawn by the kit's detail texts, wider only for a word that cannot fit (English "Connected").
TEST_P(ServiceUiTest, ScreensStartUnderTheTitleBarAndTheCardKeepsItsLabelColumn)
{
    ASSERT_NO_FATAL_FAILURE(loggedIn());
    const auto sceneRect = [](QQuickItem* item) { return item->mapRectToScene(item->boundingRect()); };
    EXPECT_EQ(sceneRect(find("serviceRows")).top(), sceneRect(find("titleBar")).bottom());
    ASSERT_NO_FATAL_FAILURE(openDetail(kDynamicService));
    EXPECT_EQ(sceneRect(find("detailBody")).top(), sceneRect(find("titleBar")).bottom());

    QQuickItem* card = find("serviceCard");
    ASSERT_NE(card, nullptr);
    const bool english = QLatin1String(GetParam()) == QLatin1String("en");
    const qreal column = english ? card->property("labelColumn").toReal() : 50;
    if (english)
        EXPECT_GT(column, 50) << "\"Connected\" does not fit 50";
    const char* const keys[] = {"ID", "Product", "Connect_Status", "IP", "Connect_Time", "End_Date", "Remain_Period"};
    // Rows below the card's visible part are laid out on a later frame.
    driveUntil([&] {
        for (const char* key : keys) {
            QQuickItem* cardRow = find(QStringLiteral("row_") + key);
            if (cardRow && !findIn(cardRow, "value")->property("text").toString().isEmpty()
                    && findIn(cardRow, "value")->mapToScene(QPointF()).x()
                                    - findIn(cardRow, "label")->mapToScene(QPointF()).x()
                            != column + 20)
                return false;
        }
        return true;
    });
    int rows = 0;
    for (const char* key : keys) {
        QQuickItem* cardRow = find(QStringLiteral("row_") + key);
        if (!cardRow)
            continue;
        ++rows;
        QQuickItem* label = findIn(cardRow, "label");
        QQuickItem* value = findIn(cardRow, "value");
        SCOPED_TRACE(key);
        EXPECT_EQ(label->width(), column);
        if (!value->property("text").toString().isEmpty()) // an empty value takes no place in the row
            EXPECT_EQ(value->mapToScene(QPointF()).x() - label->mapToScene(QPointF()).x(), column + 20);
        // A long label wraps inside its column rather than run into its value.
        EXPECT_LE(label->property("contentWidth").toReal(), column + 0.5);
        EXPECT_TRUE(QString(label->metaObject()->className()).startsWith("DetailTitleText"));
        EXPECT_TRUE(QString(value->metaObject()->className()).startsWith("DetailValueText"));
        EXPECT_EQ(label->property("color").value<QColor>(), Color::Gray::gray50());
    }
    EXPECT_GE(rows, 5);
    screenshot("service-detail-card");
}

INSTANTIATE_TEST_SUITE_P(Language, ServiceUiTest, ::testing::Values("en", "ko"),
        [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace ravix::test
