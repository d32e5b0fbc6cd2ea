#include <gtest/gtest.h>

#include <functional>

#include "AppUiFixture.h"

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

    std::string name(Kind kind) const { return QMetaEnum::fromType<Kind>().valueToKey(static_cast<int>(kind)); }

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

INSTANTIATE_TEST_SUITE_P(Language, PopupUiTest, ::testing::Values("en", "ko"),
        [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace ravix::test
