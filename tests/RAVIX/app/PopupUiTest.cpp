#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "AppUiFixture.h"
#include "Design/tokens/ColorTokens.h"
#include "Design/tokens/FontTokens.h"

namespace ravix::test {
namespace {

using Kind = PopupType::Kind;

// Every popup of the catalogue as a member sees it, raised through "Push_Popup" as the screen models do:
// a screenshot of each, and its buttons dismiss it and then run the callback it carries.
class PopupUiTest : public AppUiFixture
{
protected:
    void raise(const PopupType& popup)
    {
        bus.post(NotificationName::pushPopup, QVariant::fromValue(popup));
        settle();
    }

    std::string name(Kind kind) const
    {
        return QMetaEnum::fromType<Kind>().valueToKey(static_cast<int>(kind));
    }

    // The popup of `kind` with callbacks that write what they were given into `calls`.
    PopupType make(Kind kind)
    {
        const std::string n = name(kind);
        auto plain = [this, n] { calls.push_back(n + (manager->isRootPopup() ? " while shown" : "")); };
        auto choice = [this, n](bool ok) {
            calls.push_back(n + (ok ? " OK" : " Cancel") + (manager->isRootPopup() ? " while shown" : ""));
        };
        switch (kind) {
        case Kind::connect:
            return PopupType::connect(plain);
        case Kind::endConnect:
            return PopupType::endConnect(plain);
        case Kind::duplicateConnect:
            return PopupType::duplicateConnect("SUB-STATIC-0001", choice);
        case Kind::reset:
            return PopupType::reset(choice);
        case Kind::resetFail:
            return PopupType::resetFail(plain);
        case Kind::logout:
            return PopupType::logout(choice);
        case Kind::bottomSheet:
            return PopupType::bottomSheet([this] { return sheetIndex; },
                    [this](std::optional<int> i) { sheetIndex = i; }, {"1", "2", "Q"});
        case Kind::pendingPayment:
            return PopupType::pendingPayment(plain);
        case Kind::reciept:
            return PopupType::reciept("https://www.ravix.net/receipt");
        case Kind::update:
            return PopupType::update(plain);
        case Kind::updateResult:
            return PopupType::updateResult("Popup_Update_Open_Failed",
                    "/home/member/.cache/RAVIX/updates/ravix_1.1.0_amd64.deb", plain);
        default:
            return PopupType::plain(kind);
        }
    }

    std::vector<std::string> calls;
    std::optional<int> sheetIndex = 1;
};

TEST_P(PopupUiTest, EveryPopupShowsAndItsButtonsRunTheirCallbacks)
{
    open();
    ASSERT_TRUE(appears("login")); // the popups stand over the login screen
    const QMetaEnum kinds = QMetaEnum::fromType<Kind>();
    for (int i = 0; i < kinds.keyCount(); ++i) {
        const auto kind = static_cast<Kind>(kinds.value(i));
        const std::string n = name(kind);
        SCOPED_TRACE(n);
        calls.clear();
        const PopupType popup = make(kind);
        raise(popup);
        ASSERT_TRUE(manager->isRootPopup());
        screenshot(QString::fromStdString("popup-" + n));
        switch (popup.buttonRow()) {
        case 1:
            EXPECT_FALSE(find("leftButton"));
            click("button");
            EXPECT_FALSE(manager->isRootPopup());
            // Only the cases that carry a callback run one, and only after the popup was dismissed.
            if (kind == Kind::connect || kind == Kind::endConnect || kind == Kind::resetFail
                    || kind == Kind::pendingPayment || kind == Kind::update || kind == Kind::updateResult)
                EXPECT_EQ(calls, std::vector<std::string>{n});
            else
                EXPECT_TRUE(calls.empty());
            break;
        case 2:
            click("leftButton");
            EXPECT_FALSE(manager->isRootPopup());
            raise(popup);
            click("rightButton");
            EXPECT_FALSE(manager->isRootPopup());
            EXPECT_EQ(calls, (std::vector<std::string>{n + " Cancel", n + " OK"}));
            break;
        default:
            // No buttons: the member cannot close these; their raiser does. (The no-button card keeps the
            // kit's button with an empty label: nothing to see or press.)
            if (QQuickItem* button = find("button")) {
                EXPECT_TRUE(button->width() == 0 || button->height() == 0);
            }
            EXPECT_FALSE(find("leftButton"));
            if (kind == Kind::bottomSheet) {
                click("row2");
                EXPECT_EQ(sheetIndex, 2);
                EXPECT_FALSE(manager->isRootPopup());
            } else if (kind == Kind::reciept) {
                click("closeButton");
                EXPECT_FALSE(manager->isRootPopup());
            } else {
                bus.post(NotificationName::pushPopup);
                EXPECT_FALSE(manager->isRootPopup());
            }
        }
        settle();
        EXPECT_FALSE(find("dialog")) << "the popup is hidden";
    }
}

// Every visible item named `name` under `root`, in tree order.
void collect(QQuickItem* root, const QString& name, std::vector<QQuickItem*>& found)
{
    for (QQuickItem* child : root->childItems()) {
        if (!child->isVisible())
            continue;
        if (child->objectName() == name)
            found.push_back(child);
        collect(child, name, found);
    }
}

// What each popup's message area holds: its text in the message style, the loading animation of the two
// connection cases, and the guide boxes (words and arrows at the arrow image's own 24 × 24) across the
// card's inner width.
TEST_P(PopupUiTest, MessageBodiesHoldTheirTextsAndGuides)
{
    struct Body // NOLINT(clang-analyzer-optin.performance.Padding): fields in the table's column order
    {
        Kind kind;
        const char* key;
        std::vector<const char*> guide; // the guide's words and arrows ("->") in order
        bool loading = false;
    };
    const Body bodies[] = {{Kind::connect, "Popup_Connect", {}, true},
            {Kind::disconnect, "Popup_Disconnect", {}, true},
            {Kind::resetting, "Popup_VPN_Resetting", {}, true}, {Kind::failConnect, "Popup_Fail_Connect", {}},
            {Kind::endConnect, "Popup_End_Connect", {}}, {Kind::failReconnect, "Popup_Fail_Reconnect", {}},
            {Kind::reset, "Popup_VPN_Reset", {}}, {Kind::resetComplete, "Popup_VPN_Reset_Complete", {}},
            {Kind::resetFail, "Popup_Reset_Fail", {"System", "->", "Network", "->", "VPN"}},
            {Kind::logout, "Popup_Logout", {}}, {Kind::networkError, "Popup_Network_Error", {}},
            {Kind::cancelPayment, "Popup_Payment_Cancel", {}},
            {Kind::pendingPayment, "Popup_Payment_Pending", {}},
            {Kind::serviceLimit, "Popup_Service_Limit", {}},
            {Kind::failFindUserInfo, "Popup_Not_Exist_User_Info", {}}, {Kind::update, "Popup_Update", {}},
            {Kind::saveSetting, "Popup_Save_Setting", {}}, {Kind::shortcutFail, "Popup_Shortcut_Fail", {}},
            {Kind::refusedProfile, "Popup_Refused_Profile", {}},
            {Kind::vpnServerBusy, "Popup_VPN_Server_Busy", {}},
            {Kind::certificateError, "Popup_Certificate_Error", {}},
            {Kind::answerTooLarge, "Popup_Answer_Too_Large", {}},
            {Kind::answerUnreadable, "Popup_Answer_Unreadable", {}},
            {Kind::serviceNotRunning, "Popup_Service_Not_Running", {}},
            {Kind::serverDown, "Popup_Server_Down", {}},
            {Kind::launchSysex, "Popup_Sysex_Enable",
                    {"System", "->", "Normal", "->", "Login_Extension", "->", "Network_Extension"}}};
    open();
    ASSERT_TRUE(appears("login"));
    for (const Body& body : bodies) {
        SCOPED_TRACE(name(body.kind));
        raise(make(body.kind));
        // On a busy machine the card of the popup before may still be going, or this one not yet laid out
        // around its content.
        EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    QQuickItem* card = find("card");
                    QQuickItem* message = find("message");
                    return card && message
                            && card->boundingRect().contains(
                                    message->mapRectToItem(card, message->boundingRect()));
                },
                2000))
                << "the card never held its message";
        QQuickItem* message = find("message");
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->property("text").toString(),
                Localization::localized(QString::fromLatin1(body.key)));
        EXPECT_NE(message->property("text").toString(), QString::fromLatin1(body.key)) << "no translation";
        EXPECT_EQ(message->property("font").value<QFont>().pixelSize(), FontTokens::regular13().size);
        EXPECT_EQ(message->property("color").value<QColor>(), Color::Gray::gray70());
        EXPECT_EQ(message->property("horizontalAlignment").toInt(), int(Qt::AlignHCenter));
        QQuickItem* card = find("card");
        ASSERT_NE(card, nullptr);
        const QRectF messageRect = message->mapRectToItem(card, message->boundingRect());
        EXPECT_TRUE(card->boundingRect().contains(messageRect)) << "the text leaves the card";
        EXPECT_NEAR(messageRect.center().x(), card->width() / 2, 1) << "the text is centred";

        QQuickItem* loading = find("loading");
        EXPECT_EQ(loading != nullptr, body.loading);
        if (loading) {
            EXPECT_EQ(QSizeF(loading->width(), loading->height()), QSizeF(45, 45));
            EXPECT_LT(loading->mapToItem(card, QPointF()).y(), messageRect.top()) << "the animation is above";
        }

        QQuickItem* guide = find("guide");
        EXPECT_EQ(guide != nullptr, !body.guide.empty());
        if (guide) {
            // Square, grey, as wide as the card leaves it (15 at each side), 12 above and below its words.
            const QRectF guideRect = guide->mapRectToItem(card, guide->boundingRect());
            EXPECT_EQ(guideRect.left(), 15);
            EXPECT_EQ(guideRect.right(), card->width() - 15);
            EXPECT_GT(guideRect.top(), messageRect.bottom());
            EXPECT_EQ(guide->property("color").value<QColor>(), Color::Gray::gray10());
            EXPECT_EQ(guide->property("radius").toReal(), 0);
            std::vector<QQuickItem*> parts;
            collect(guide, "guideArrow", parts);
            std::vector<QQuickItem*> words;
            collect(guide, "guideWord", words);
            std::vector<std::pair<QPointF, QString>> seen; // in reading order: rows, then left to right
            for (QQuickItem* arrow : parts) {
                EXPECT_EQ(QSizeF(arrow->width(), arrow->height()), QSizeF(24, 24));
                seen.emplace_back(arrow->mapToItem(guide, QPointF(0, arrow->height() / 2)), "->");
            }
            for (QQuickItem* word : words) {
                EXPECT_EQ(word->property("color").value<QColor>(), Color::Brand::primaryDark());
                EXPECT_EQ(word->property("font").value<QFont>().pixelSize(), FontTokens::regular12().size);
                seen.emplace_back(word->mapToItem(guide, QPointF(0, word->height() / 2)),
                        word->property("text").toString());
            }
            std::sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) {
                return std::abs(a.first.y() - b.first.y()) > 10 ? a.first.y() < b.first.y()
                                                                : a.first.x() < b.first.x();
            });
            std::vector<QString> order;
            order.reserve(seen.size());
            for (const auto& item : seen)
                order.push_back(item.second);
            std::vector<QString> wanted;
            for (const char* word : body.guide)
                wanted.push_back(QLatin1String(word) == QLatin1String("->") ? QStringLiteral("->")
                                                                            : Localization::localized(word));
            EXPECT_EQ(order, wanted);
            QRectF inside;
            for (QQuickItem* item : parts)
                inside |= item->mapRectToItem(guide, item->boundingRect());
            for (QQuickItem* item : words)
                inside |= item->mapRectToItem(guide, item->boundingRect());
            EXPECT_EQ(inside.top(), 12);
            EXPECT_EQ(guide->height() - inside.bottom(), 12);
            EXPECT_NEAR(inside.center().x(), guide->width() / 2, 1);
        }
        bus.post(NotificationName::pushPopup);
        settle();
    }

    // The duplicate-connect text, rich text for its highlight, keeps a two-button card's spacing: lines as
    // high as plain text's, and its first line's ink as far below the top of its box (within a pixel or
    // two: the glyphs differ), so that it stands 16 above the buttons as the reset card's text does.
    std::vector<qreal> inkTops;
    for (const PopupType& popup :
            {PopupType::reset([](bool) {}), PopupType::duplicateConnect("SUB-STATIC-0001", [](bool) {})}) {
        SCOPED_TRACE(name(popup.kind()));
        raise(popup);
        settle(320);
        QQuickItem* message = find("message");
        QQuickItem* left = find("leftButton");
        ASSERT_TRUE(message && left);
        // The message area: the text itself, or the item that keeps the highlighted text's full lines.
        QQuickItem* area = popup.kind() == Kind::reset ? message : message->parentItem();
        EXPECT_EQ(std::fmod(area->height(), FontTokens::regular13().lineHeight), 0) << area->height();
        const QRectF rect = area->mapRectToScene(area->boundingRect());
        EXPECT_NEAR(left->mapToScene(QPointF()).y() - rect.bottom(), 16, 0.5) << "the card's spacing";
        const QRect box = rect.toAlignedRect();
        const QImage image = win().grabWindow();
        std::optional<int> inkTop;
        for (int y = box.top(); y <= box.bottom() && !inkTop; ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                if (qGray(image.pixel(x, y)) < 160) {
                    inkTop = y - box.top();
                    break;
                }
        ASSERT_TRUE(inkTop) << "no text drawn in the message's box";
        inkTops.push_back(*inkTop);
        bus.post(NotificationName::pushPopup);
        settle();
    }
    EXPECT_NEAR(inkTops[1], inkTops[0], 2) << "the highlighted text is drawn lower than its box";

    // The service identifier leads the duplicate-connect text, set apart for bidirectional text (between
    // U+2068 and U+2069); a missing receipt has no message at all.
    raise(PopupType::duplicateConnect("SUB-STATIC-0001", [](bool) {}));
    ASSERT_TRUE(find("message"));
    const QString isolated = QString::fromUtf8("\u2068SUB-STATIC-0001\u2069");
    EXPECT_EQ(find("message")->property("allText").toString(),
            isolated + " " + Localization::localized("Popup_Duplicate_Connect"));
    EXPECT_EQ(find("message")->property("highlightText").toString(), isolated);
    bus.post(NotificationName::pushPopup);
    raise(PopupType::plain(Kind::noReceipt));
    EXPECT_TRUE(find("card"));
    EXPECT_FALSE(find("message"));
}

INSTANTIATE_TEST_SUITE_P(Language, PopupUiTest, ::testing::Values("en", "ko"),
        [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace ravix::test
