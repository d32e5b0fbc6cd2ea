#include <QFile>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ServiceWindowFixture.h"
#include "Design/tokens/ColorTokens.h"
#include "Design/tokens/FontTokens.h"
#include "Design/assets/Localization.h"
#include "RAVIX/core/Services/VPNDetailViewModel.h"
#include "RAVIX/core/Services/VPNListViewModel.h"
#include "Utility/Utility.h"
#include "testbed/window/ServiceScreens.h"
#include "tests/RAVIX/core/Services/ServiceFixture.h"

Q_IMPORT_QML_PLUGIN(DesignPlugin)
Q_IMPORT_QML_PLUGIN(RAVIXPlugin)

namespace ravix::test {
namespace {

// The services screens in the real window over the screen-model fixture's parts and fake tunnels.
class ServiceUiTest : public ServiceWindowFixture
{
protected:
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
        ASSERT_TRUE(driveUntil(
                [&] { return detail() && detail()->hasServiceData() && detail()->subID() == subID; }));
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

    // What the detail shows of the connection: the card's status and clock, which button is live, and
    // the popup over them.
    struct Shown
    {
        std::string popup;
        QString status;
        QString clock;
        bool connectLive = false;
        bool disconnectLive = false;
    };

    static QRectF sceneRect(QQuickItem* item)
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }

    // Whether the card's row `name` lies whole in the visible part of the card's area.
    bool whollyInCardArea(const char* name)
    {
        QQuickItem* cardRow = find(QString::fromLatin1(name));
        QQuickItem* area = find("cardArea");
        return cardRow && area && cardRow->isVisible() && sceneRect(area).contains(sceneRect(cardRow));
    }

    // The card's rows that the area's edges cut: each row should show whole or not at all.
    std::vector<std::string> rowsCutByTheCardArea()
    {
        std::vector<std::string> cut;
        QQuickItem* area = find("cardArea");
        if (!area)
            return {"no card area"};
        const QRectF shown = sceneRect(area);
        for (const char* key :
                {"ID", "Product", "Connect_Status", "IP", "Connect_Time", "End_Date", "Remain_Period"}) {
            QQuickItem* cardRow = find(QStringLiteral("row_") + QLatin1String(key));
            if (!cardRow || !cardRow->isVisible())
                continue;
            const QRectF row = sceneRect(cardRow);
            const bool whole = shown.contains(row);
            const bool out = row.bottom() <= shown.top() || row.top() >= shown.bottom();
            if (!whole && !out)
                cut.push_back(key);
        }
        return cut;
    }

    Shown shown()
    {
        const auto live = [&](const char* name) {
            QQuickItem* button = find(QString::fromLatin1(name));
            return button && button->isEnabled();
        };
        return {openPopup(), cardValue("Connect_Status"), cardValue("Connect_Time"), live("connectButton"),
                live("disconnectButton") || live("onlyDisconnectButton")};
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
    ASSERT_TRUE(driveUntil(
            [&] { return row(kDynamicService) && row(kDynamicService)->objectName() == "currentRow"; }));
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

// The status, the clock and the buttons change together, in every frame and at the moment a popup gives
// the screen back: never "Disconnected" beside a running clock, and once Disconnect is pressed never a
// live Disconnect again. The tunnel reports itself connected before the attempt ends, as netd does.
TEST_P(ServiceUiTest, StatusClockAndButtonsChangeTogether)
{
    if (!Utility::macAddress())
        GTEST_SKIP() << "no Ethernet interface gives this device an identifier";
    ASSERT_NO_FATAL_FAILURE(loggedIn());
    ASSERT_NO_FATAL_FAILURE(openDetail(kDynamicService));
    const QString disconnected = Localization::localized("VPN_Disconnect");
    const QString connected = Localization::localized("VPN_Connected");
    const QString stopped = QStringLiteral("00:00:00");

    std::vector<Shown> seen;
    QObject scope; // ends the recording before `seen` goes
    const auto record = [&] {
        if (detail())
            seen.push_back(shown());
    };
    QObject::connect(&win(), &QQuickWindow::afterAnimating, &scope, record);
    QObject::connect(manager.get(), &AppManager::isRootPopupChanged, &scope, record);
    QObject::connect(manager.get(), &AppManager::rootPopupChanged, &scope, record);
    // The first moment the screen is uncovered after `popup` was shown.
    const auto uncovered = [&](const std::string& popup, std::size_t from = 0) -> std::optional<Shown> {
        bool covered = false;
        for (std::size_t i = from; i < seen.size(); ++i) {
            covered = covered || seen[i].popup == popup;
            if (covered && seen[i].popup == "none")
                return seen[i];
        }
        return std::nullopt;
    };

    click("connectButton");
    ASSERT_TRUE(driveUntil([&] { return openPopup() == "connect"; }));
    tunnelStatus(platform::VPNStatus::Connecting);
    tunnelStatus(platform::VPNStatus::Connected);
    ASSERT_TRUE(driveUntil([&] { return detail()->isCurrentVPN() && openPopup() == "none"; }));
    const auto afterConnect = uncovered("connect");
    ASSERT_TRUE(afterConnect);
    EXPECT_EQ(afterConnect->status, connected);
    EXPECT_NE(afterConnect->clock, stopped);
    EXPECT_FALSE(afterConnect->connectLive);
    EXPECT_TRUE(afterConnect->disconnectLive);

    const std::size_t pressed = seen.size();
    click("disconnectButton");
    ASSERT_TRUE(driveUntil([&] { return !detail()->isConnectedVPN() && openPopup() == "none"; }));
    tunnelStatus(platform::VPNStatus::Disconnected);
    const auto afterDisconnect = uncovered("disconnect", pressed);
    ASSERT_TRUE(afterDisconnect);
    EXPECT_EQ(afterDisconnect->status, disconnected);
    EXPECT_EQ(afterDisconnect->clock, stopped);
    EXPECT_TRUE(afterDisconnect->connectLive);
    EXPECT_FALSE(afterDisconnect->disconnectLive);

    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "moment " << i << " under " << seen[i].popup);
        EXPECT_FALSE(seen[i].status == disconnected && seen[i].clock != stopped)
                << "a running clock beside the disconnected status";
        if (i >= pressed) {
            EXPECT_FALSE(seen[i].disconnectLive) << "Disconnect live again after it was pressed";
        }
    }
}

// The status and the connected clock, the rows a member looks at, lie whole in the card's visible part
// at the window's size, without scrolling; the IP row with its link icon is no taller than a text row.
TEST_P(ServiceUiTest, StatusAndClockShowWithoutScrolling)
{
    ASSERT_NO_FATAL_FAILURE(loggedIn());
    ASSERT_NO_FATAL_FAILURE(openDetail(kStaticService)); // an address: the IP row carries its link icon
    EXPECT_EQ(win().size(), QSize(412, 384));
    QQuickItem* area = find("cardArea");
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->property("contentY").toReal(), 0);
    const QRectF visible = area->mapRectToScene(QRectF(0, 0, area->width(), area->height()));
    ASSERT_TRUE(find("row_IP") && findIn(find("row_IP"), "link"));
    for (const char* key : {"ID", "Product", "Connect_Status", "IP", "Connect_Time"}) {
        SCOPED_TRACE(key);
        QQuickItem* cardRow = find(QStringLiteral("row_") + key);
        ASSERT_NE(cardRow, nullptr);
        const QRectF rowRect = cardRow->mapRectToScene(QRectF(0, 0, cardRow->width(), cardRow->height()));
        EXPECT_TRUE(visible.contains(rowRect))
                << "row " << rowRect.top() << "-" << rowRect.bottom() << " outside the visible "
                << visible.top() << "-" << visible.bottom();
        EXPECT_EQ(cardRow->height(), FontTokens::regular13().lineHeight)
                << "a label or icon makes the row taller";
    }
    screenshot("service-detail-rows");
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
    ASSERT_TRUE(driveUntil([&] {
        return openPopup() == "none" && find("connectButton") && find("connectButton")->isEnabled();
    }));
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
    ASSERT_TRUE(
            driveUntil([&] { return countRequests(QStringLiteral("/api/v2/app/service")) == lists + 1; }));

    ASSERT_NO_FATAL_FAILURE(openDetail(kStaticService));
    click("radioIKEv2");
    key(Qt::Key_1, Qt::AltModifier);
    ASSERT_TRUE(connectedHere());
    key(Qt::Key_1, Qt::AltModifier); // connected: nothing more
    QTest::qWait(50);
    EXPECT_EQ(countRequests(QStringLiteral("/api/v2/app/connect")), 1);
}

// A member at the keyboard: the detail says what Alt with the connect key does here (which service, over
// which protocol); Space on Connect hands the focus to the popup's Cancel and, once connected, to
// Disconnect; Space there hands it back to Connect.
TEST_P(ServiceUiTest, KeyboardConnectMovesTheFocusToWhatComesNext)
{
    if (!Utility::macAddress())
        GTEST_SKIP() << "no Ethernet interface gives this device an identifier";
    data->setShortcutConnect(std::string("1"));
    openStore();
    bus.unsubscribe(&receiver);
    ASSERT_NO_FATAL_FAILURE(loggedIn());
    ASSERT_NO_FATAL_FAILURE(openDetail(kStaticService));
    const auto hint = [&](const char* protocol) {
        return Localization::localized("Shortcut_Connect_Hint")
                .arg(Localization::localized("option") + "+1", QString::fromLatin1(kStaticService),
                        QString::fromLatin1(protocol));
    };
    ASSERT_TRUE(find("shortcutHint"));
    EXPECT_EQ(find("shortcutHint")->property("text").toString(), hint("OpenVPN"));
    click("radioIKEv2");
    EXPECT_EQ(find("shortcutHint")->property("text").toString(), hint("IKEv2"));
    screenshot("service-detail-shortcut");

    QQuickItem* connect = find("connectButton");
    ASSERT_TRUE(connect);
    connect->forceActiveFocus(Qt::TabFocusReason); // as Tab brings it there
    type(" ");
    ASSERT_TRUE(driveUntil([&] { return openPopup() == "connect" && find("card"); }));
    const auto inCard = [&] {
        for (QQuickItem* item = win().activeFocusItem(); item; item = item->parentItem()) {
            if (item == find("card"))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(driveUntil(inCard)) << "the popup's Cancel is what the member can use now";
    ASSERT_TRUE(connectedHere());
    EXPECT_FALSE(find("shortcutHint")) << "Alt with the connect key does nothing here now";
    QQuickItem* disconnect = find("disconnectButton");
    ASSERT_TRUE(disconnect);
    EXPECT_TRUE(driveUntil([&] { return disconnect->hasActiveFocus(); })) << "Disconnect comes next";
    EXPECT_TRUE(disconnect->property("visualFocus").toBool()) << "shown, as the member is at the keyboard";
    screenshot("service-detail-focus-disconnect");

    type(" ");
    ASSERT_TRUE(driveUntil([&] { return !detail()->isConnectedVPN() && openPopup() == "none"; }));
    tunnelStatus(platform::VPNStatus::Disconnected);
    EXPECT_TRUE(driveUntil([&] { return find("connectButton") && find("connectButton")->hasActiveFocus(); }))
            << "Connect comes next";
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
    auto* list =
            qobject_cast<VPNListViewModel*>(find("serviceList")->property("viewModel").value<QObject*>());
    ASSERT_NE(list, nullptr);

    ASSERT_NO_FATAL_FAILURE(openDetail(kStaticService));
    QSignalSpy refreshes(list, &ViewModel::isRefreshChanged);
    key(Qt::Key_F5);
    EXPECT_EQ(refreshes.count(), 0) << "F5 reloaded the list hidden under the detail";
    EXPECT_FALSE(list->isRefresh());

    navigation->pushNavigation(Navigation::serviceDetail(QString::fromLatin1(kDynamicService)));
    ASSERT_TRUE(driveUntil(
            [&] { return detail() && detail()->subID() == kDynamicService && detail()->hasServiceData(); }));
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
    auto* list =
            qobject_cast<VPNListViewModel*>(find("serviceList")->property("viewModel").value<QObject*>());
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

// The backend stops and the member reloads the list: the server-down popup comes over the rows the member
// had, no loading plate, and while it stands nothing changes behind it (no plate, no reload, no second
// popup) for as long as the member reads it; closed, the rows are still there.
TEST_P(ServiceUiTest, ListKeepsItsRowsBehindTheServerDownPopup)
{
    ASSERT_NO_FATAL_FAILURE(loggedIn());
    auto* list =
            qobject_cast<VPNListViewModel*>(find("serviceList")->property("viewModel").value<QObject*>());
    ASSERT_NE(list, nullptr);
    QQuickItem* rows = find("serviceRows");
    ASSERT_NE(rows, nullptr);
    const int count = rows->property("count").toInt();
    ASSERT_GT(count, 0);

    // What the list shows, each time it may change, from the popup's first appearance on.
    std::vector<std::string> behind;
    bool popupUp = false;
    const auto note = [&](const std::string& what) {
        if (popupUp)
            behind.push_back(what);
    };
    QObject::connect(manager.get(), &AppManager::rootPopupChanged, rows, [&] {
        if (!popupUp && openPopup() == "serverDown") {
            popupUp = true;
            EXPECT_FALSE(list->isShowIndicator()) << "the popup came over the loading plate";
            EXPECT_EQ(list->rows()->rowCount(), count);
            return;
        }
        note("popup " + openPopup());
    });
    QObject::connect(list, &ViewModel::isShowIndicatorChanged, rows,
            [&] { note(list->isShowIndicator() ? "plate shown" : "plate hidden"); });
    QObject::connect(list->rows(), &QAbstractItemModel::modelReset, rows, [&] { note("rows reset"); });

    sim.stop();
    click("refreshButton");
    ASSERT_TRUE(driveUntil([&] { return popupUp; })) << openPopup();
    screenshot("list-server-down");
    // Ten seconds of the application's clock: every delayed reload is due in that time.
    for (int step = 0; step < 100; ++step) {
        QTest::qWait(2);
        clock.advance(std::chrono::milliseconds(100));
    }
    settle();
    EXPECT_EQ(behind, std::vector<std::string>{}) << "the list changed behind the popup";
    EXPECT_EQ(openPopup(), "serverDown");
    EXPECT_EQ(rows->property("count").toInt(), count);
    EXPECT_TRUE(waitUntil([&] { return !find("fullIndicator"); })) << "the plate's fade never ended";

    // Closed, the rows stand.
    click("button");
    EXPECT_EQ(openPopup(), "none");
    EXPECT_EQ(rows->property("count").toInt(), count);
    EXPECT_FALSE(find("noServiceText"));
    EXPECT_FALSE(find("fullIndicator"));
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
        EXPECT_GT(column, 50) << "\"Remaining\" does not fit 50";
    const char* const keys[] = {"ID", "Product", "Connect_Status", "IP", "Connect_Time", "End_Date",
            "Remain_Period"};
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

// ravix-netd goes away under a connected detail: the window says so under the card (the block, what to do),
// only Connect is live and says at once that the service does not run; once netd is back, the tunnel's
// buttons return.
TEST_P(ServiceUiTest, NetdGoneIsSaidAndOnlyConnectStaysLive)
{
    if (!Utility::macAddress())
        GTEST_SKIP() << "no Ethernet interface gives this device an identifier";
    ASSERT_NO_FATAL_FAILURE(loggedIn());
    ASSERT_NO_FATAL_FAILURE(openDetail(kStaticService));
    click("connectButton");
    ASSERT_TRUE(connectedHere());
    EXPECT_FALSE(find("serviceNotice"));

    extension.reset();
    ASSERT_TRUE(driveUntil([&] { return detail()->isServiceDown(); }));
    tunnelStatus(platform::VPNStatus::Disconnected); // what the status relay posts as netd goes
    const Shown gone = shown();
    EXPECT_EQ(gone.status, Localization::localized("VPN_Blocked")) << "the on-demand tunnel's block holds";
    EXPECT_TRUE(gone.connectLive);
    EXPECT_FALSE(gone.disconnectLive);
    ASSERT_TRUE(find("serviceNotice"));
    EXPECT_EQ(find("serviceNotice")->property("text").toString(),
            Localization::localized("VPN_Service_Stopped_Blocked"));
    // The notice takes the room of the card's first rows: the status is still read beside it, whole,
    // and the notice lies whole between the card and the buttons.
    QQuickItem* notice = find("serviceNotice");
    EXPECT_TRUE(driveUntil([&] { return whollyInCardArea("row_Connect_Status"); }))
            << "the status needs scrolling while the notice shows";
    const QRectF noticeRect = sceneRect(notice);
    EXPECT_GE(noticeRect.top(), sceneRect(find("cardArea")).bottom());
    EXPECT_LE(noticeRect.bottom(), sceneRect(find("controls")).top());
    EXPECT_LE(notice->property("contentHeight").toReal(), notice->height() + 0.5) << "the notice is cut";
    EXPECT_EQ(rowsCutByTheCardArea(), std::vector<std::string>{}) << "a row is cut at the foot of the card";
    screenshot("service-netd-stopped");
    click("connectButton");
    ASSERT_TRUE(driveUntil([&] { return openPopup() == "serviceNotRunning"; }));
    screenshot("service-netd-stopped-connect");
    click("button");
    ASSERT_TRUE(driveUntil([&] { return openPopup() == "none"; }));

    extension = std::make_unique<test::FakeExtensionService>(extensionDir.path() + "/netd.sock");
    ASSERT_TRUE(driveUntil([&] { return !detail()->isServiceDown(); }));
    // Back, before netd says anything of the tunnel: the record's tunnel, blocked, and its Disconnect.
    const Shown returned = shown();
    EXPECT_EQ(returned.status, Localization::localized("VPN_Blocked"));
    EXPECT_FALSE(returned.connectLive);
    EXPECT_TRUE(returned.disconnectLive);

    // netd restarts the tunnel on demand, and it never comes up (it waits for a network): within the
    // window's bound the connecting turns into the failed reconnect, the block said as it holds.
    tunnelStatus(platform::VPNStatus::Connecting);
    EXPECT_EQ(shown().status, Localization::localized("VPN_Connecting"));
    ASSERT_TRUE(driveUntil([&] { return openPopup() == "failReconnect"; }));
    const Shown stalled = shown();
    EXPECT_EQ(stalled.status, Localization::localized("VPN_Blocked"));
    EXPECT_TRUE(stalled.disconnectLive) << "the member can lift the block";
    screenshot("service-connect-stalled");
    click("button");
    ASSERT_TRUE(driveUntil([&] { return openPopup() == "none"; }));

    tunnelStatus(platform::VPNStatus::Connected);
    const Shown back = shown();
    EXPECT_EQ(back.status, Localization::localized("VPN_Connected"));
    EXPECT_FALSE(back.connectLive);
    EXPECT_TRUE(back.disconnectLive);
    EXPECT_FALSE(find("serviceNotice"));
    EXPECT_TRUE(driveUntil([&] { return find("cardArea")->property("contentY").toReal() == 0; }))
            << "the card shows from its top again";
    EXPECT_TRUE(whollyInCardArea("row_ID"));
    EXPECT_TRUE(whollyInCardArea("row_Connect_Status"));

    // A second stop leads the card with the status again.
    extension.reset();
    ASSERT_TRUE(driveUntil([&] { return detail()->isServiceDown(); }));
    tunnelStatus(platform::VPNStatus::Disconnected);
    EXPECT_TRUE(driveUntil([&] { return whollyInCardArea("row_Connect_Status"); }))
            << "the second stop shows the card's top instead of its status";
    EXPECT_EQ(shown().status, Localization::localized("VPN_Blocked"));
    screenshot("service-netd-stopped-again");
}

// An IKEv2 tunnel that netd's stop took down: once netd is back the detail says it is disconnected and
// offers Connect, not a Disconnect of a tunnel that is gone.
TEST_P(ServiceUiTest, IKEv2TunnelTakenDownWithNetdShowsDisconnectedOnceNetdIsBack)
{
    if (!Utility::macAddress())
        GTEST_SKIP() << "no Ethernet interface gives this device an identifier";
    ASSERT_NO_FATAL_FAILURE(loggedIn());
    ASSERT_NO_FATAL_FAILURE(openDetail(kStaticService));
    click("radioIKEv2");
    click("connectButton");
    ASSERT_TRUE(connectedHere());
    platform::blockingWait(netd->request("hello")); // the client's link to netd is up

    extension.reset();
    ASSERT_TRUE(driveUntil([&] { return detail()->isServiceDown(); }));
    tunnelStatus(platform::VPNStatus::Disconnected);
    EXPECT_EQ(shown().status, Localization::localized("VPN_Disconnect")) << "no block holds for IKEv2";
    factory->ikev2System->status = platform::VPNStatus::Disconnected; // what netd's stop did to it

    extension = std::make_unique<test::FakeExtensionService>(extensionDir.path() + "/netd.sock");
    ASSERT_TRUE(driveUntil([&] { return !detail()->isServiceDown(); }));
    const Shown back = shown();
    EXPECT_EQ(back.status, Localization::localized("VPN_Disconnect"));
    EXPECT_TRUE(back.connectLive);
    EXPECT_FALSE(back.disconnectLive);
    screenshot("service-ikev2-after-netd");

    // netd reports the tunnel up after all: the tunnel's buttons return.
    tunnelStatus(platform::VPNStatus::Connected);
    EXPECT_TRUE(shown().disconnectLive);
}

INSTANTIATE_TEST_SUITE_P(Language, ServiceUiTest, ::testing::Values("en", "ko"),
        [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace ravix::test
