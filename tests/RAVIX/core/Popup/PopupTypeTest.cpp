/*
 * Pins down what each popup kind shows and what its buttons do. A table with one row per kind
 * drives a parameterized test that builds the popup without callbacks and compares its button row,
 * label, message key and title key. The tests after it cover what a table of constants can't hold:
 * text and callbacks handed in by the caller, labels that follow the language, and a sheet whose
 * selection lives outside the popup.
 */
#include <gtest/gtest.h>

#include "Design/assets/Localization.h"
#include "RAVIX/core/Popup/PopupType.h"

namespace ravix::test {
namespace {

using Kind = PopupType::Kind;

// Message and title are compared as raw keys, while buttonText is put through Localization first,
// so a changed translation breaks no row but a renamed key does.
struct CatalogueRow
{
    Kind kind;
    int buttonRow;          // 0 none, 1 one, 2 two
    // Read only when buttonRow is 1; rows with no button or two leave it empty.
    const char* buttonText; // key of the one-button label
    const char* message;
    const char* title;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CatalogueRow. With it a failing row is reported by its kind, such as "logout", instead of as raw
// bytes.
void PrintTo(const CatalogueRow& row, std::ostream* os)
{
    *os << QMetaEnum::fromType<Kind>().valueToKey(static_cast<int>(row.kind));
}

class CatalogueTest : public ::testing::TestWithParam<CatalogueRow>
{
};

TEST_P(CatalogueTest, ButtonRowMessageAndTitle)
{
    const CatalogueRow& row = GetParam();
    const PopupType popup = PopupType::plain(row.kind);
    EXPECT_EQ(popup.buttonRow(), row.buttonRow);
    if (row.buttonRow == 1) {
        EXPECT_EQ(popup.buttonText(), Localization::localized(row.buttonText));
    }
    // Two-button kinds share one fixed pair of labels, so the table has no column for them.
    // Kind::reset, for example, must give Cancel on the left and OK on the right.
    if (row.buttonRow == 2) {
        EXPECT_EQ(popup.leftText(), Localization::localized("Cancel"));
        EXPECT_EQ(popup.rightText(), Localization::localized("OK"));
    }
    EXPECT_EQ(popup.messageKey(), row.message);
    EXPECT_EQ(popup.titleKey(), row.title);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(EveryCase, CatalogueTest, ::testing::Values(
    CatalogueRow{Kind::connect,          1, "Cancel", "Popup_Connect",             ""},
    CatalogueRow{Kind::indicator,        0, "",       "",                          ""},
    CatalogueRow{Kind::disconnect,       0, "",       "Popup_Disconnect",          ""},
    CatalogueRow{Kind::failConnect,      1, "OK",     "Popup_Fail_Connect",        "Disconnect"},
    CatalogueRow{Kind::endConnect,       1, "OK",     "Popup_End_Connect",         "Disconnect"},
    CatalogueRow{Kind::failReconnect,    1, "OK",     "Popup_Fail_Reconnect",      ""},
    CatalogueRow{Kind::duplicateConnect, 2, "",       "Popup_Duplicate_Connect",   "Duplicate_Connect"},
    CatalogueRow{Kind::reset,            2, "",       "Popup_VPN_Reset",           "VPN_Reset"},
    CatalogueRow{Kind::resetComplete,    1, "OK",     "Popup_VPN_Reset_Complete",  "VPN_Reset"},
    CatalogueRow{Kind::resetFail,        1, "OK",     "Popup_Reset_Fail",          "VPN_Reset"},
    CatalogueRow{Kind::logout,           2, "",       "Popup_Logout",              "Logout"},
    CatalogueRow{Kind::bottomSheet,      0, "",       "",                          ""},
    CatalogueRow{Kind::networkError,     1, "OK",     "Popup_Network_Error",       "Network_Error"},
    CatalogueRow{Kind::cancelPayment,    1, "OK",     "Popup_Payment_Cancel",      "Payment_Cancel"},
    CatalogueRow{Kind::pendingPayment,   1, "OK",     "Popup_Payment_Pending",     ""},
    CatalogueRow{Kind::reciept,          0, "",       "",                          ""},
    CatalogueRow{Kind::serviceLimit,     1, "OK",     "Popup_Service_Limit",       "Payment_Pending"},
    CatalogueRow{Kind::noReceipt,        1, "OK",     "",                          ""},
    CatalogueRow{Kind::failFindUserInfo, 1, "OK",     "Popup_Not_Exist_User_Info", "Find_ID_PW"},
    CatalogueRow{Kind::update,           1, "OK",     "Popup_Update",              "Update_Info"},
    CatalogueRow{Kind::saveSetting,      1, "OK",     "Popup_Save_Setting",        "Save_Complete"},
    CatalogueRow{Kind::shortcutFail,     1, "OK",     "Popup_Shortcut_Fail",       "Shortcut_Setting"},
    CatalogueRow{Kind::launchSysex,      1, "OK",     "Popup_Sysex_Enable",        "Network_Extension"},
    CatalogueRow{Kind::saveSettingFail,  1, "OK",     "Popup_Save_Setting_Fail",   "Save_Complete"},
    CatalogueRow{Kind::updateResult,     1, "OK",     "",                          "Update_Info"},
    CatalogueRow{Kind::saveSettingMemory, 1, "OK",    "Popup_Save_Setting_Memory", "Save_Complete"},
    CatalogueRow{Kind::keychainSaveFail, 1, "OK",     "Popup_Keychain_Save_Fail",  "Save_Complete"},
    CatalogueRow{Kind::refusedProfile,   1, "OK",     "Popup_Refused_Profile",     "Disconnect"},
    CatalogueRow{Kind::vpnServerBusy,    1, "OK",     "Popup_VPN_Server_Busy",     "Disconnect"},
    CatalogueRow{Kind::certificateError, 1, "OK",     "Popup_Certificate_Error",   "Network_Error"},
    CatalogueRow{Kind::resetting,        0, "",       "Popup_VPN_Resetting",       ""},
    CatalogueRow{Kind::answerTooLarge,   1, "OK",     "Popup_Answer_Too_Large",    "Network_Error"},
    CatalogueRow{Kind::answerUnreadable, 1, "OK",     "Popup_Answer_Unreadable",   "Network_Error"},
    CatalogueRow{Kind::serviceNotRunning, 1, "OK",    "Popup_Service_Not_Running", "Network_Extension"},
    CatalogueRow{Kind::serverDown,        1, "OK",    "Popup_Server_Down",         "Network_Error"},
    CatalogueRow{Kind::noBrowser,         1, "OK",    "Popup_No_Browser",          ""}),
    [](const auto& info) { return std::string(QMetaEnum::fromType<Kind>().valueToKey(static_cast<int>(info.param.kind))); });
// clang-format on

TEST(PopupTypeTest, CatalogueHasThirtySixCases)
{
    // The table can't notice a kind that has no row, as the parameterized test runs only over the
    // rows it is given. This count fails when a kind is added to the enum: add its CatalogueRow
    // together with the new number.
    EXPECT_EQ(QMetaEnum::fromType<Kind>().keyCount(), 36);
}

TEST(PopupTypeTest, NoBrowserCarriesTheAddress)
{
    // The address travels in detail(), apart from the message key, which stays the one the
    // catalogue row expects.
    const PopupType popup = PopupType::noBrowser(QStringLiteral("https://www.example.org/sign-up"));
    EXPECT_EQ(popup.kind(), Kind::noBrowser);
    EXPECT_EQ(popup.messageKey(), QStringLiteral("Popup_No_Browser"));
    EXPECT_EQ(popup.detail(), QStringLiteral("https://www.example.org/sign-up"));
}

TEST(PopupTypeTest, UpdateResultCarriesItsMessageAndDetail)
{
    int offered = 0;
    // The catalogue row for this kind expects an empty message because the message comes from the
    // caller. Here both texts must come back as they were passed in.
    const PopupType popup = PopupType::updateResult("Popup_Update_Open_Failed", "/tmp/ravix_1.1.0_amd64.deb",
            [&] { ++offered; });
    EXPECT_EQ(popup.messageKey(), "Popup_Update_Open_Failed");
    EXPECT_EQ(popup.detail(), "/tmp/ravix_1.1.0_amd64.deb");
    // The callback takes no argument, so the false given to press() doesn't hold it back: offered
    // goes from 0 to 1.
    popup.press(false);
    EXPECT_EQ(offered, 1);
}

TEST(PopupTypeTest, CallbacksRunOnlyWhereTheRowHasOne)
{
    // One shared list records which callbacks ran and in what order, so a callback that runs twice
    // or not at all shows up in the single comparison at the end.
    std::vector<std::string> calls;
    PopupType::connect([&] { calls.push_back("connect"); }).press(false);
    PopupType::update([&] { calls.push_back("update"); }).press(false);
    PopupType::resetFail([&] { calls.push_back("resetFail"); }).press(false);
    PopupType::pendingPayment([&] { calls.push_back("pendingPayment"); }).press(false);
    // A two-button callback receives the value given to press(): false is recorded as "duplicate
    // Cancel" here, and true as "reset OK" for the reset below.
    PopupType::duplicateConnect("SUB", [&](bool ok) {
        calls.push_back(ok ? "duplicate OK" : "duplicate Cancel");
    }).press(false);
    PopupType::reset([&](bool ok) { calls.push_back(ok ? "reset OK" : "reset Cancel"); }).press(true);
    PopupType::plain(Kind::networkError).press(true); // no callback: nothing happens
    // Seven presses leave six entries, since the plain networkError popup adds none.
    EXPECT_EQ(calls,
            (std::vector<std::string>{"connect", "update", "resetFail", "pendingPayment", "duplicate Cancel",
                    "reset OK"}));
}

TEST(PopupTypeTest, LabelsTakeTheLanguageOfTheMomentTheRowIsBuilt)
{
    // The same popup object is asked under both languages, so its label has to be looked up when
    // leftText() is called. A text stored at construction would fail at least one of the two
    // checks.
    const PopupType popup = PopupType::logout({});
    Localization::setLanguage("en");
    EXPECT_EQ(popup.leftText(), "Cancel");
    Localization::setLanguage("ko");
    EXPECT_EQ(popup.leftText(), QString::fromUtf8("취소"));
    // The language is set through a static call and would outlast this test. The checks above are
    // EXPECT, not ASSERT, so this line is reached even when one of them fails.
    Localization::setLanguage({});
}

TEST(PopupTypeTest, SheetIndexGoesThroughItsBinding)
{
    // The sheet reads and writes the index through the two lambdas, which is why a const sheet can
    // change the selection: the setter turns the local variable from 2 to 0.
    std::optional<int> selected = 2;
    const PopupType sheet = PopupType::bottomSheet([&] { return selected; },
            [&](std::optional<int> i) { selected = i; }, {"a", "b", "c"});
    EXPECT_EQ(sheet.selectedIndex(), 2);
    sheet.setSelectedIndex(0);
    EXPECT_EQ(selected, 0);
    EXPECT_EQ(sheet.list(), (QStringList{"a", "b", "c"}));
}

} // namespace
} // namespace ravix::test
