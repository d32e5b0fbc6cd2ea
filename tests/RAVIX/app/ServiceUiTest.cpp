#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include "AppUiFixture.h"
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

    // The list row (current, active or ended) that shows `subID`.
    QQuickItem* row(const QString& subID)
    {
        for (const char* kind : {"currentRow", "activeRow", "endedRow"}) {
            QQuickItem* found = findWhere(win().contentItem(), QString::fromLatin1(kind), [&](QQuickItem* item) {
                QQuickItem* title = findIn(item, QStringLiteral("title"));
                return title && title->property("text").toString() == subID;
            });
            if (found)
                return found;
        }
        return nullptr;
    }

    static QQuickItem* findWhere(QQuickItem* root, const QString& name, const std::function<bool(QQuickItem*)>& match)
    {
        for (QQuickItem* child : root->childItems()) {
            if (!child->isVisible())
                continue;
            if (child->objectName() == name && match(child))
                return child;
            if (QQuickItem* found = findWhere(child, name, match))
                return found;
        }
        return nullptr;
    }

    void clickItem(QQuickItem* item)
    {
        ASSERT_NE(item, nullptr);
        const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(&win(), Qt::LeftButton, {}, centre);
        settle();
    }

    VPNDetailViewModel* detail()
    {
        QQuickItem* screen = find(QStringLiteral("serviceDetail"));
        return screen ? qobject_cast<VPNDetailViewModel*>(screen->property("viewModel").value<QObject*>()) : nullptr;
    }

    QString cardValue(const QString& key)
    {
        QQuickItem* cardRow = find(QStringLiteral("row_") + key);
        QQuickItem* value = cardRow ? findIn(cardRow, QStringLiteral("value")) : nullptr;
        return value ? value->property("text").toString() : QString();
    }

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

    // The navigation stack has ended its push or pop animation: its buttons are where they stay.
    bool stackSettled()
    {
        return waitUntil([&] {
            QQuickItem* stack = findWhere(win().contentItem(), QStringLiteral("stack"),
                    [](QQuickItem* item) { return item->property("busy").isValid(); });
            return stack && !stack->property("busy").toBool();
        });
    }

    void openDetail(const QString& subID)
    {
        ASSERT_NO_FATAL_FAILURE(clickItem(row(subID)));
        ASSERT_TRUE(appears("serviceDetail"));
        ASSERT_TRUE(driveUntil([&] { return detail() && detail()->hasServiceData() && detail()->subID() == subID; }));
        ASSERT_TRUE(stackSettled());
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
    ASSERT_TRUE(stackSettled());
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

TEST_P(ServiceUiTest, EndedServiceOffersOnlyTheApplyButton)
{
    ASSERT_NO_FATAL_FAILURE(loggedIn());
    clickItem(row(kEndedService));
    EXPECT_FALSE(find("serviceDetail")) << "an ended row opens nothing";
    navigation->pushNavigation(Navigation::serviceDetail(QString::fromLatin1(kEndedService)));
    ASSERT_TRUE(appears("serviceDetail"));
    ASSERT_TRUE(driveUntil([&] { return detail() && detail()->hasServiceData(); }));
    ASSERT_TRUE(stackSettled());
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

INSTANTIATE_TEST_SUITE_P(Language, ServiceUiTest, ::testing::Values("en", "ko"),
        [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace ravix::test
