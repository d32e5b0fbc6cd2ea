/*
 * Reads the presets and compares the fields of the records they return with values written out by
 * hand. Presets that share a look stand in a table: a row names the preset and gives what differs,
 * while the common values are checked once in the loop body. SCOPED_TRACE adds the row's name to a
 * failure, which would otherwise point only at a line shared by the whole table. The fixture sets
 * the language before a test body runs, and that order matters because a preset keeps the text of
 * its first read. The test that needs Korean therefore runs in a child process, where its texts
 * cannot reach the other tests.
 */
#include "tests/Design/QtPrinters.h"

#include "Design/tokens/ColorTokens.h"
#include "Design/presets/ComponentPresets.h"
#include "Design/tokens/FontTokens.h"
#include "Design/assets/Localization.h"

#include <gtest/gtest.h>

#include <functional>

// Every field of every preset against the values the screens are drawn with, written out here by hand.
// Texts are checked in English (and once in Korean) as the string tables hold them.

namespace ravix::test {
namespace {

const QColor white(Qt::white);
// Compared by its full name, alpha included, so only black with alpha 0 matches, not just any
// colour that is fully transparent.
const QColor clear(Qt::transparent);

// Writes a colour as #AARRGGBB: white gives #ffffffff and Qt::transparent gives #00000000.
// Comparing these names looks at 8 bits per channel and ignores the form in which a QColor was
// specified, which its own operator== takes into account. A failure also prints values that can be
// read.
std::string name(const QColor& color)
{
    return color.name(QColor::HexArgb).toStdString();
}

// A macro and not a function, so that a failure is reported at the line of the check that used it.
#define EXPECT_COLOR(actual, expected) EXPECT_EQ(name(actual), name(expected))

// The language must be set before the first preset is read, as the expected texts are English. A
// preset first read in another language would keep that text for the rest of the process and fail
// tests that have nothing to do with it.
class PresetTest : public testing::Test
{
protected:
    void SetUp() override { Localization::setLanguage(QStringLiteral("en")); }
    void TearDown() override { Localization::setLanguage({}); }
};

// A plain background is a gradient without stops whose points still run from the top centre (0.5,
// 0) to the bottom centre (0.5, 1). Failures in here are reported at this function's own lines, so
// the caller's trace is what tells which preset was wrong.
void expectPlain(const LinearGradientData& gradient)
{
    EXPECT_TRUE(gradient.stops.isEmpty());
    EXPECT_EQ(gradient.startPoint, QPointF(0.5, 0));
    EXPECT_EQ(gradient.endPoint, QPointF(0.5, 1));
}

} // namespace

TEST_F(PresetTest, TextsAreThoseOfTheLanguageAtTheFirstRead)
{
    // A process of its own (the whole program runs again up to here), so no preset exists yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child, and its exit code is the only result the parent gets, so the
    // three findings are joined into 0 or 1 instead of being checked one by one. The order of the
    // steps is the test: read two presets in Korean, switch to English, read one of them again,
    // then read saveButton for the first time. The first must keep its Korean text, the last must
    // come out in English.
    EXPECT_EXIT(
            {
                Localization::setLanguage(QStringLiteral("ko"));
                const bool madeInKorean = ComponentPresets::loginButton().text == "로그인"
                        && ComponentPresets::inputPassword().placeholder == "비밀번호를 입력해 주세요";
                Localization::setLanguage(QStringLiteral("en"));
                const bool kept = ComponentPresets::loginButton().text == "로그인"; // made in Korean, kept
                const bool firstReadNow = ComponentPresets::saveButton().text == "Save";
                std::exit(madeInKorean && kept && firstReadNow ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
}

TEST_F(PresetTest, TextFields)
{
    struct Row
    {
        const char* name;
        // Held as a function and called in the loop, so that the preset is read under the trace of
        // its own row.
        std::function<DescriptionTextFieldData()> preset;
        QString placeholder;
        QColor outlineColor;
    };
    // Only the placeholder and the outline vary. At rest the outline is gray30; focused and empty
    // fields both take the main brand colour. A further text field preset belongs here only if it
    // shares all the values checked below.
    const Row rows[] = {
            {"inputID", ComponentPresets::inputID, "Enter your ID", Color::Gray::gray30()},
            {"inputIDFocused", ComponentPresets::inputIDFocused, "Enter your ID",
                    Color::Brand::primaryMain()},
            {"inputIDEmpty", ComponentPresets::inputIDEmpty, "Enter your ID", Color::Brand::primaryMain()},
            {"inputPassword", ComponentPresets::inputPassword, "Enter your password", Color::Gray::gray30()},
            {"inputPasswordFocused", ComponentPresets::inputPasswordFocused, "Enter your password",
                    Color::Brand::primaryMain()},
            {"inputPasswordEmpty", ComponentPresets::inputPasswordEmpty, "Enter your password",
                    Color::Brand::primaryMain()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const DescriptionTextFieldData data = row.preset();
        EXPECT_COLOR(data.backgroundColor, white);
        EXPECT_EQ(data.outlineWidth, 1);
        EXPECT_COLOR(data.outlineColor, row.outlineColor);
        EXPECT_COLOR(data.textColor, Color::Gray::gray70());
        EXPECT_EQ(data.font, FontTokens::regular13());
        // No title is set, so its colour is transparent and its padding and spacing are 0. The
        // description below follows the same pattern.
        EXPECT_EQ(data.title, std::nullopt);
        EXPECT_EQ(data.titleFont, FontTokens::regular13()); // none given: the record's font
        EXPECT_COLOR(data.titleColor, clear);
        EXPECT_EQ(data.titleHorizontalPadding, 0);
        EXPECT_EQ(data.titleSpacing, 0);
        EXPECT_EQ(data.placeholder, row.placeholder);
        EXPECT_COLOR(data.placeholderColor, Color::Gray::gray40());
        EXPECT_EQ(data.cornerRadius, 4);
        EXPECT_EQ(data.verticalPadding, 10);
        EXPECT_EQ(data.horizontalPadding, 10);
        EXPECT_EQ(data.descriptionFont, FontTokens::regular13());
        EXPECT_COLOR(data.descriptionColor, clear);
        EXPECT_EQ(data.descriptionHorizontalPadding, 0);
        EXPECT_EQ(data.descriptionSpacing, 0);
        EXPECT_EQ(data.iconEnable, "");
        EXPECT_EQ(data.iconDisable, "");
        EXPECT_EQ(data.iconSize, 0);
        EXPECT_EQ(data.iconPadding, 0);
    }
    // Compares whole records, so the empty and focused presets may not drift apart in any field
    // that the records' comparison covers.
    EXPECT_EQ(ComponentPresets::inputIDEmpty(), ComponentPresets::inputIDFocused());
    EXPECT_EQ(ComponentPresets::inputPasswordEmpty(), ComponentPresets::inputPasswordFocused());
}

TEST_F(PresetTest, CheckBoxes)
{
    struct Row
    {
        const char* name;
        std::function<SquareCheckboxData()> preset;
        QString text;
        bool checked;
    };
    // A checked preset and its unchecked partner share the text. The flag alone decides the icon
    // and the colours, so a new pair needs just two rows.
    const Row rows[] = {
            {"saveIDChecked", ComponentPresets::saveIDChecked, "Save ID", true},
            {"saveIDUnchecked", ComponentPresets::saveIDUnchecked, "Save ID", false},
            {"autoLoginChecked", ComponentPresets::autoLoginChecked, "Log in automatically", true},
            {"autoLoginUnchecked", ComponentPresets::autoLoginUnchecked, "Log in automatically", false},
            {"startupAutoRunChecked", ComponentPresets::startupAutoRunChecked, "Start when I log in", true},
            {"startupAutoRunUnchecked", ComponentPresets::startupAutoRunUnchecked, "Start when I log in",
                    false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const SquareCheckboxData data = row.preset();
        EXPECT_EQ(data.font, FontTokens::regular13());
        EXPECT_EQ(data.text, row.text);
        EXPECT_COLOR(data.textColor, Color::Gray::gray50());
        EXPECT_EQ(data.spacing, 6);
        EXPECT_EQ(data.size, 16);
        EXPECT_EQ(data.icon, row.checked ? "Check" : ""); // unticked: no icon at all
        EXPECT_EQ(data.iconSize, 16);
        EXPECT_EQ(data.cornerRadius, 2);
        // Fill and foreground swap with the state: ticked is white on the main brand colour,
        // unticked is the brand colour on white. The foreground is checked in the unticked state
        // too, although no icon is set there.
        EXPECT_COLOR(data.backgroundColor, row.checked ? Color::Brand::primaryMain() : white);
        EXPECT_COLOR(data.foregroundColor, row.checked ? white : Color::Brand::primaryMain());
        EXPECT_EQ(data.outlineWidth, 1);
        // Ticked, the outline has the colour of the fill and blends into it. Unticked, it is
        // gray30 and marks the box against its white fill.
        EXPECT_COLOR(data.outlineColor, row.checked ? Color::Brand::primaryMain() : Color::Gray::gray30());
    }
}

TEST_F(PresetTest, BoxButtons)
{
    struct Row
    {
        const char* name;
        std::function<OutlineBoxLabelData()> preset;
        QString text;
        QColor textColor;
        QColor fill; // backgroundColor and borderColor
        qreal verticalPadding;
    };
    const QColor dark = Color::Brand::primaryDark();
    const QColor main = Color::Brand::primaryMain();
    // Login, save and disconnect go from the dark to the main brand colour when pressed. The
    // connect button has the main colour in both states, so its two rows match on purpose. The
    // disabled rows change the text to gray40 as well as the fill to gray20. Vertical padding is
    // 11 for the login button and 8 for the rest.
    const Row rows[] = {
            {"loginButton", ComponentPresets::loginButton, "Log in", white, dark, 11},
            {"loginButtonPressed", ComponentPresets::loginButtonPressed, "Log in", white, main, 11},
            {"saveButton", ComponentPresets::saveButton, "Save", white, dark, 8},
            {"saveButtonPressed", ComponentPresets::saveButtonPressed, "Save", white, main, 8},
            {"connectButton", ComponentPresets::connectButton, "Connect", white, main, 8},
            {"connectButtonPressed", ComponentPresets::connectButtonPressed, "Connect", white, main, 8},
            {"connectButtonDisabled", ComponentPresets::connectButtonDisabled, "Connect",
                    Color::Gray::gray40(), Color::Gray::gray20(), 8},
            {"disconnectButton", ComponentPresets::disconnectButton, "Disconnect", white, dark, 8},
            {"disconnectButtonPressed", ComponentPresets::disconnectButtonPressed, "Disconnect", white, main,
                    8},
            {"disconnectButtonDisabled", ComponentPresets::disconnectButtonDisabled, "Disconnect",
                    Color::Gray::gray40(), Color::Gray::gray20(), 8},
            {"serviceApplyButton", ComponentPresets::serviceApplyButton, "Get a service", white, main, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const OutlineBoxLabelData data = row.preset();
        EXPECT_EQ(data.text, row.text);
        EXPECT_COLOR(data.textColor, row.textColor);
        EXPECT_EQ(data.font, FontTokens::semiBold14());
        EXPECT_EQ(data.icon, "");
        EXPECT_EQ(data.iconSize, 0);
        EXPECT_COLOR(data.iconColor, clear);
        EXPECT_EQ(data.iconAlignment, IconAlignment::left);
        EXPECT_COLOR(data.backgroundColor, row.fill);
        expectPlain(data.background);
        // The border is 1 wide but has the colour of the fill, so it does not show as a line of
        // its own. Changing the fill of a preset means changing its border too, or this check
        // fails.
        EXPECT_COLOR(data.borderColor, row.fill);
        EXPECT_EQ(data.border, std::nullopt);
        EXPECT_EQ(data.borderWidth, 1);
        EXPECT_EQ(data.spacing, 0);
        EXPECT_EQ(data.horizontalPadding, 0);
        EXPECT_EQ(data.verticalPadding, row.verticalPadding);
        EXPECT_EQ(data.cornerRadius, 4);
    }

    // These two are kept out of the table because they share few of its values: regular font, a
    // chevron on the right, and no fill, padding or rounded corners.
    for (const bool pressed : {false, true}) {
        SCOPED_TRACE(pressed ? "goToSystemButtonPressed" : "goToSystemButton");
        const OutlineBoxLabelData data =
                pressed ? ComponentPresets::goToSystemButtonPressed() : ComponentPresets::goToSystemButton();
        // The colours run the other way round from the login button: main at rest and dark when
        // pressed. Text and icon must change together.
        const QColor color = pressed ? dark : main;
        EXPECT_EQ(data.text, "Open system settings");
        EXPECT_COLOR(data.textColor, color);
        EXPECT_EQ(data.font, FontTokens::regular14());
        EXPECT_EQ(data.icon, "Chevron_Right");
        EXPECT_EQ(data.iconSize, 12);
        EXPECT_COLOR(data.iconColor, color);
        EXPECT_EQ(data.iconAlignment, IconAlignment::right);
        EXPECT_COLOR(data.backgroundColor, clear);
        expectPlain(data.background);
        EXPECT_COLOR(data.borderColor, clear);
        EXPECT_EQ(data.border, std::nullopt);
        // The width stays 1 while the border colour is transparent, so it is the colour and not
        // the width that hides the border.
        EXPECT_EQ(data.borderWidth, 1);
        EXPECT_EQ(data.spacing, 6);
        EXPECT_EQ(data.horizontalPadding, 0);
        EXPECT_EQ(data.verticalPadding, 0);
        EXPECT_EQ(data.cornerRadius, 0);
    }
}

TEST_F(PresetTest, CircleButtons)
{
    struct Row
    {
        const char* name;
        std::function<OutlineCircleLabelData()> preset;
        QString text;
        QColor color; // textColor and backgroundColor
    };
    // Refresh and retry go from the dark to the main brand colour when pressed, while the VPN
    // reset button stays dark in both states.
    const Row rows[] = {
            {"refreshButton", ComponentPresets::refreshButton, "Refresh", Color::Brand::primaryDark()},
            {"refreshButtonPressed", ComponentPresets::refreshButtonPressed, "Refresh",
                    Color::Brand::primaryMain()},
            {"keyringRetryButton", ComponentPresets::keyringRetryButton, "Try again",
                    Color::Brand::primaryDark()},
            {"keyringRetryButtonPressed", ComponentPresets::keyringRetryButtonPressed, "Try again",
                    Color::Brand::primaryMain()},
            {"vpnResetButton", ComponentPresets::vpnResetButton, "Reset VPN", Color::Brand::primaryDark()},
            {"vpnResetButtonPressed", ComponentPresets::vpnResetButtonPressed, "Reset VPN",
                    Color::Brand::primaryDark()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const OutlineCircleLabelData data = row.preset();
        EXPECT_EQ(data.text, row.text);
        EXPECT_COLOR(data.textColor, row.color);
        EXPECT_EQ(data.font, FontTokens::semiBold13());
        EXPECT_EQ(data.icon, "Refresh");
        EXPECT_COLOR(data.iconColor, white);
        // Icon size and label size are both 18 and belong together: a change to one without the
        // other fails here or at the size check below.
        EXPECT_EQ(data.iconSize, 18);
        EXPECT_EQ(data.iconAlignment, IconAlignment::right);
        EXPECT_COLOR(data.borderColor, clear);
        EXPECT_EQ(data.border, std::nullopt);
        EXPECT_COLOR(data.backgroundColor, row.color);
        // In this record the background is an optional and is left unset. The box labels instead
        // hold a gradient without stops, which is why expectPlain is not used here.
        EXPECT_EQ(data.background, std::nullopt);
        EXPECT_EQ(data.borderWidth, 0);
        EXPECT_EQ(data.size, 18);
        EXPECT_EQ(data.spacing, 5);
    }
}

TEST_F(PresetTest, TextButtons)
{
    struct Row
    {
        const char* name;
        std::function<FillBoxLabelData()> preset;
        QString text;
        QColor textColor;
        FontData font;
    };
    // The pressed presets look the same as those at rest. textButton and accentTextButton take
    // their text as an argument, so lambdas wrap them to fit the column of functions without
    // arguments. "Sign_Up" has to come back unchanged, while signUpButton, which does look its
    // text up, gives "Sign up".
    const Row rows[] = {
            {"findIDPWButton", ComponentPresets::findIDPWButton, "Find ID/password", Color::Gray::gray50(),
                    FontTokens::regular13()},
            {"findIDPWButtonPressed", ComponentPresets::findIDPWButtonPressed, "Find ID/password",
                    Color::Gray::gray50(), FontTokens::regular13()},
            {"signUpButton", ComponentPresets::signUpButton, "Sign up", Color::Brand::primaryMain(),
                    FontTokens::semiBold13()},
            {"signUpButtonPressed", ComponentPresets::signUpButtonPressed, "Sign up",
                    Color::Brand::primaryMain(), FontTokens::semiBold13()},
            {"textButton", [] { return ComponentPresets::textButton("as given"); }, "as given",
                    Color::Gray::gray50(), FontTokens::regular13()},
            {"accentTextButton", [] { return ComponentPresets::accentTextButton("Sign_Up"); }, "Sign_Up",
                    Color::Brand::primaryMain(), FontTokens::semiBold13()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const FillBoxLabelData data = row.preset();
        EXPECT_EQ(data.text, row.text); // the builders never look their text up
        EXPECT_COLOR(data.textColor, row.textColor);
        EXPECT_EQ(data.font, row.font);
        EXPECT_EQ(data.icon, "");
        EXPECT_EQ(data.iconSize, 0);
        EXPECT_COLOR(data.iconColor, clear);
        EXPECT_EQ(data.iconAlignment, IconAlignment::left);
        EXPECT_EQ(data.spacing, 0);
        EXPECT_EQ(data.horizontalPadding, 0);
        EXPECT_EQ(data.verticalPadding, 0);
        // The fill is gray10 and not transparent, although there is neither padding nor a rounded
        // corner.
        EXPECT_COLOR(data.backgroundColor, Color::Gray::gray10());
        expectPlain(data.background);
        EXPECT_EQ(data.cornerRadius, 0);
    }
}

TEST_F(PresetTest, Dropdown)
{
    // Opening the list changes two things only, the direction of the chevron and the outline,
    // which goes from gray30 to gray70. The other values hold for both states, so the box does not
    // change size when it opens.
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "dropdownOpen" : "dropdownClosed");
        const BoxDropDownData data =
                open ? ComponentPresets::dropdownOpen() : ComponentPresets::dropdownClosed();
        EXPECT_EQ(data.font, FontTokens::regular12());
        EXPECT_COLOR(data.textColor, Color::Gray::gray70());
        EXPECT_EQ(data.icon, open ? "Chevron_Up" : "Chevron_Down");
        EXPECT_EQ(data.iconSize, 14);
        EXPECT_COLOR(data.iconColor, Color::Gray::gray40());
        EXPECT_EQ(data.spacing, 0);
        EXPECT_EQ(data.verticalPadding, 10);
        EXPECT_EQ(data.textHorizontalPadding, 10);
        EXPECT_EQ(data.iconHorizontalPadding, 10);
        EXPECT_EQ(data.outlineWidth, 1);
        EXPECT_COLOR(data.outlineColor, open ? Color::Gray::gray70() : Color::Gray::gray30());
        EXPECT_EQ(data.cornerRadius, 4);
        EXPECT_COLOR(data.backgroundColor, white);
    }

    // Holds the record itself and not a function, because half the rows are members of the list
    // record and have no preset function to call.
    struct Row
    {
        const char* name;
        BoxDropdownItemData data;
        FontData font;
        QColor textColor;
    };
    // Read before the table is built, since its four states are copied into the last four rows.
    // Checking them next to the single item presets makes sure that the list carries the same
    // looks.
    const BoxDropdownListData list = ComponentPresets::dropdownList();
    // Weight marks the choice and colour marks attention: selected items are semibold, and hovered
    // or selected ones take the main brand colour. A selected item therefore looks the same with
    // and without the pointer on it.
    const Row rows[] = {
            {"dropdownItem", ComponentPresets::dropdownItem(), FontTokens::regular12(),
                    Color::Gray::gray70()},
            {"dropdownItemHover", ComponentPresets::dropdownItemHover(), FontTokens::regular12(),
                    Color::Brand::primaryMain()},
            {"dropdownItemSelected", ComponentPresets::dropdownItemSelected(), FontTokens::semiBold12(),
                    Color::Brand::primaryMain()},
            {"dropdownItemSelectedHover", ComponentPresets::dropdownItemSelectedHover(),
                    FontTokens::semiBold12(), Color::Brand::primaryMain()},
            {"list.enable", list.enable, FontTokens::regular12(), Color::Gray::gray70()},
            {"list.hover", list.hover, FontTokens::regular12(), Color::Brand::primaryMain()},
            {"list.select", list.select, FontTokens::semiBold12(), Color::Brand::primaryMain()},
            {"list.selectHover", list.selectHover, FontTokens::semiBold12(), Color::Brand::primaryMain()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.data.font, row.font);
        EXPECT_COLOR(row.data.textColor, row.textColor);
        EXPECT_COLOR(row.data.backgroundColor, white);
        EXPECT_EQ(row.data.horizontalPadding, 10);
        EXPECT_EQ(row.data.verticalPadding, 10);
        EXPECT_EQ(row.data.cornerRadius, 0);
    }
    // The list has an outline width of 1 in a transparent colour, and no padding or spacing of its
    // own. The padding of 10 around a text comes from the items.
    EXPECT_EQ(list.outlineWidth, 1);
    EXPECT_COLOR(list.outlineColor, clear);
    EXPECT_COLOR(list.backgroundColor, white);
    EXPECT_EQ(list.horizontalPadding, 0);
    EXPECT_EQ(list.verticalPadding, 0);
    EXPECT_EQ(list.spacing, 0);
    EXPECT_EQ(list.cornerRadius, 0);
}

TEST_F(PresetTest, SideMenuItems)
{
    struct Row
    {
        const char* name;
        std::function<ImageLabelData()> preset;
        QString text;
        QString image;
        bool enabled;
    };
    // The two states of an entry share the text but name different images, so the state is part of
    // the image name and not just a tint. A new entry needs both rows, with the flag matching the
    // ending of the image name.
    const Row rows[] = {
            {"menuServiceEnable", ComponentPresets::menuServiceEnable, "Services", "Menu_Service_Enable",
                    true},
            {"menuServiceDisable", ComponentPresets::menuServiceDisable, "Services", "Menu_Service_Disable",
                    false},
            {"menuNoticeEnable", ComponentPresets::menuNoticeEnable, "Notices", "Menu_Notice_Enable", true},
            {"menuNoticeDisable", ComponentPresets::menuNoticeDisable, "Notices", "Menu_Notice_Disable",
                    false},
            {"menuHomepageEnable", ComponentPresets::menuHomepageEnable, "Homepage", "Menu_Homepage_Enable",
                    true},
            {"menuHomepageDisable", ComponentPresets::menuHomepageDisable, "Homepage",
                    "Menu_Homepage_Disable", false},
            {"menuSettingEnable", ComponentPresets::menuSettingEnable, "Settings", "Menu_Setting_Enable",
                    true},
            {"menuSettingDisable", ComponentPresets::menuSettingDisable, "Settings", "Menu_Setting_Disable",
                    false},
            {"menuLogoutEnable", ComponentPresets::menuLogoutEnable, "Log out", "Menu_Logout_Enable", true},
            {"menuLogoutDisable", ComponentPresets::menuLogoutDisable, "Log out", "Menu_Logout_Disable",
                    false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ImageLabelData data = row.preset();
        EXPECT_EQ(data.text, row.text);
        // The flag picks the text colour only: main brand colour when enabled, gray40 when not.
        // Font, size, spacing and the image's place above the text hold for both states.
        EXPECT_COLOR(data.textColor, row.enabled ? Color::Brand::primaryMain() : Color::Gray::gray40());
        EXPECT_EQ(data.font, FontTokens::medium12());
        EXPECT_EQ(data.image, row.image);
        EXPECT_EQ(data.imageAlignment, IconLabelAlignment::top);
        EXPECT_EQ(data.size, 18);
        EXPECT_EQ(data.spacing, 4);
    }
}

TEST_F(PresetTest, PopupCards)
{
    struct Row
    {
        const char* name;
        BasicOnePopupData data;
        qreal horizontalPadding;
        qreal verticalPadding;
        qreal contentSpacing;
    };
    const BasicTwoPopupData two = ComponentPresets::popupTwoButton();
    // Copies the fields shared with the one-button record, so that the two-button preset can run
    // through the same checks as the others. A shared field added to both records has to be copied
    // here too, or its default is checked in place of the preset's value. The button spacing and
    // alignment are left out and checked after the loop.
    const BasicOnePopupData twoAsOne{.backgroundColor = two.backgroundColor,
            .horizontalPadding = two.horizontalPadding,
            .verticalPadding = two.verticalPadding,
            .contentSpacing = two.contentSpacing,
            .cornerRadius = two.cornerRadius,
            .title = two.title,
            .titleColor = two.titleColor,
            .titlePadding = two.titlePadding,
            .font = two.font,
            .shadow = two.shadow};
    // The numbers are horizontal padding, vertical padding and content spacing. The card without a
    // button has a spacing of 0, as nothing follows its content, and takes the vertical padding of
    // 26 that the two-button card has.
    const Row rows[] = {
            {"popupOneButton", ComponentPresets::popupOneButton(), 15, 20, 16},
            {"popupNoButton", ComponentPresets::popupNoButton(), 15, 26, 0},
            {"popupTwoButton", twoAsOne, 20, 26, 16},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_COLOR(row.data.backgroundColor, white);
        EXPECT_EQ(row.data.horizontalPadding, row.horizontalPadding);
        EXPECT_EQ(row.data.verticalPadding, row.verticalPadding);
        EXPECT_EQ(row.data.contentSpacing, row.contentSpacing);
        EXPECT_EQ(row.data.cornerRadius, 0);
        // Title and font are both unset, so the title's colour and padding stay at transparent and
        // 0.
        EXPECT_EQ(row.data.title, std::nullopt);
        EXPECT_COLOR(row.data.titleColor, clear);
        EXPECT_EQ(row.data.titlePadding, 0);
        EXPECT_EQ(row.data.font, std::nullopt);
        // No shadow means a transparent colour together with zero radius and offsets, so all four
        // are checked.
        EXPECT_COLOR(row.data.shadow.color, clear);
        EXPECT_EQ(row.data.shadow.radius, 0);
        EXPECT_EQ(row.data.shadow.x, 0);
        EXPECT_EQ(row.data.shadow.y, 0);
    }
    EXPECT_EQ(two.buttonSpacing, 10);
    EXPECT_EQ(two.buttonAlignment, ButtonAlignment::horizontal);
}

TEST_F(PresetTest, SelectionSheet)
{
    // The padding is uneven on purpose of the check: 5 at the top against 40 at the bottom, so
    // swapping the two would fail.
    const HeaderBottomSheetData sheet = ComponentPresets::bottomSheet();
    EXPECT_COLOR(sheet.dimmColor, Color::Dim::dim50());
    EXPECT_COLOR(sheet.backgroundColor, white);
    EXPECT_EQ(sheet.cornerRadius, 0);
    EXPECT_EQ(sheet.horizontalPadding, 20);
    EXPECT_EQ(sheet.topPadding, 5);
    EXPECT_EQ(sheet.bottomPadding, 40);
    EXPECT_EQ(sheet.headerPadding, 13);

    for (const bool selected : {false, true}) {
        SCOPED_TRACE(selected ? "bottomSheetItemSelected" : "bottomSheetItem");
        // The selected and the plain row differ in text colour and font only. Padding, icon and
        // background are the same, so choosing a row does not change the space around its text.
        const BasicBottomSheetItemData row =
                selected ? ComponentPresets::bottomSheetItemSelected() : ComponentPresets::bottomSheetItem();
        // The chosen row reads lighter than the others; the screens are drawn so.
        EXPECT_COLOR(row.textColor, selected ? Color::Gray::gray50() : Color::Gray::gray70());
        // The weight goes the same way as the colour: the chosen row is regular, the others are
        // semibold. This is the opposite of the dropdown, where the selected item is the semibold
        // one.
        EXPECT_EQ(row.font, selected ? FontTokens::regular14() : FontTokens::semiBold14());
        EXPECT_COLOR(row.backgroundColor, white);
        EXPECT_EQ(row.cornerRaius, 0);
        EXPECT_EQ(row.verticalPadding, 12);
        EXPECT_EQ(row.horizontalPadding, 0);
        EXPECT_EQ(row.icon, "");
        EXPECT_COLOR(row.iconColor, clear);
        EXPECT_EQ(row.iconAlignment, IconAlignment::left);
        EXPECT_EQ(row.iconSize, 0);
        EXPECT_EQ(row.spacing, 0);
    }
}

TEST_F(PresetTest, SpringAnimation)
{
    const SpringAnimationData spring = ComponentPresets::springAnimation();
    // Exact comparison works here because the value is stored as written and not calculated. The
    // field has to be a double: 0.15 or 0.7 rounded to a float would no longer equal the literal.
    EXPECT_EQ(spring.response, 0.15);
    EXPECT_EQ(spring.dampingFraction, 0.7);
    EXPECT_EQ(spring.blendDuration, 0);
}

TEST_F(PresetTest, UncalledBuilders)
{
    // The colour argument must reach both the text and the border, while the fill stays white. The
    // number becomes the vertical padding, and 11 is the value the login button uses.
    const OutlineBoxLabelData outlined =
            ComponentPresets::outlinedBoxButton("Retry", Color::Brand::primaryMain(), 11);
    EXPECT_COLOR(outlined.textColor, Color::Brand::primaryMain());
    EXPECT_COLOR(outlined.borderColor, Color::Brand::primaryMain());
    EXPECT_COLOR(outlined.backgroundColor, white);
    EXPECT_EQ(outlined.verticalPadding, 11);
    EXPECT_EQ(outlined.font, FontTokens::semiBold14());

    // Takes only a text. Colour and padding are fixed at the dark brand colour and 8, and the font
    // is semibold 13, one step below the 14 of outlinedBoxButton.
    const OutlineBoxLabelData small = ComponentPresets::smallOutlinedButton("OK");
    EXPECT_EQ(small.font, FontTokens::semiBold13());
    EXPECT_COLOR(small.textColor, Color::Brand::primaryDark());
    EXPECT_COLOR(small.borderColor, Color::Brand::primaryDark());
    EXPECT_EQ(small.verticalPadding, 8);

    // Unlike the circle buttons above, this label has a regular font, its icon on the left and a
    // size of 14 instead of 18. Icon size and label size are again equal.
    const OutlineCircleLabelData info = ComponentPresets::iconCircleLabel("Info", "Info");
    EXPECT_EQ(info.font, FontTokens::regular13());
    EXPECT_EQ(info.icon, "Info");
    EXPECT_EQ(info.iconSize, 14);
    EXPECT_EQ(info.iconAlignment, IconAlignment::left);
    EXPECT_EQ(info.size, 14);
    EXPECT_EQ(info.spacing, 6);
    EXPECT_EQ(info.borderWidth, 0);

    // The colour argument is checked on the icon. The error colour is passed because the builder
    // is not expected to supply it by itself, so a match shows that the argument was used.
    const IconLabelData check = ComponentPresets::checkIconLabel("Done", Color::Other::error());
    EXPECT_EQ(check.icon, "Check");
    EXPECT_COLOR(check.iconColor, Color::Other::error());
    EXPECT_EQ(check.iconAlignment, IconLabelAlignment::left);
    EXPECT_EQ(check.size, 0);

    // The third argument becomes the outline, so the caller chooses the state's colour. With a
    // title given, its colour is gray70 and its spacing 4, where the login fields without a title
    // have transparent and 0.
    const DescriptionTextFieldData titled =
            ComponentPresets::titledTextField("Name", "Your name", Color::Other::error());
    EXPECT_EQ(titled.title, QString("Name"));
    EXPECT_EQ(titled.titleFont, FontTokens::regular13());
    EXPECT_COLOR(titled.titleColor, Color::Gray::gray70());
    EXPECT_EQ(titled.titleSpacing, 4);
    EXPECT_COLOR(titled.outlineColor, Color::Other::error());

    const DescriptionTextFieldData disabled = ComponentPresets::disabledTitledTextField("Name", "Your name");
    EXPECT_COLOR(disabled.textColor, Color::Gray::gray60());
    EXPECT_COLOR(disabled.backgroundColor, Color::Gray::gray60());
    EXPECT_COLOR(disabled.outlineColor, Color::Gray::gray60());
    EXPECT_COLOR(disabled.placeholderColor, Color::Gray::gray40());
}

} // namespace ravix::test
