/*
 * Builds the ready-made records of colours, fonts, sizes and label strings that describe how
 * controls look. Helpers in the unnamed namespace fix one look each and leave open what varies,
 * such as the label or a colour. Named presets and the functions that take a caller's text share
 * many of these helpers, so an edit to one can change both. A named preset is built on its first
 * read, localized label included, and later reads copy the stored value without a new lookup. The
 * functions defined in full after the macro section build a fresh record on each call.
 */
#include "Design/ComponentPresets.h"

#include "Design/ColorTokens.h"
#include "Design/FontTokens.h"
#include "Design/Localization.h"

namespace ravix {

namespace {

// These colours are initialised at program start, in the order written here. A static initialiser
// in another source file may run before them, so presets must not be read from one.
const QColor white(Qt::white);
const QColor clear(Qt::transparent);

// The lookup happens at the moment of the call. Inside a preset's initialiser that is once, so the
// preset keeps the wording found at its first read.
QString text(const char* key)
{
    return Localization::localized(QString::fromUtf8(key));
}

// A plain background: a gradient without colours, from top centre to bottom centre.
LinearGradientData plain()
{
    return {};
}

// The one base for all input boxes here: the ID and password presets use it as it is, and
// titledTextField adds a title to its result. Only the placeholder and the outline colour vary, so
// the focused presets differ from the unfocused ones in outline colour alone.
DescriptionTextFieldData textField(const QString& placeholder, const QColor& outlineColor)
{
    // The first numbers are corner radius 4, vertical and horizontal padding 10 and outline width
    // 1. Title and title font are absent, so there is no title row, and the constructor copies
    // regular13 into both the title and the description font. The empty icon names and zero sizes
    // leave the eye button without an image.
    return DescriptionTextFieldData(Color::Gray::gray70(), FontTokens::regular13(), white, placeholder,
            Color::Gray::gray40(), 4, 10, 10, 1, outlineColor, std::nullopt, std::nullopt, clear, 0, 0, std::nullopt,
            clear, 0, 0, {}, {}, 0, 0);
}

// `checked` switches the image name and three colours and leaves every number alone, so a checked
// and an unchecked preset of the same key share their measures. Unchecked passes an empty image
// name, and two of the colours, white and primaryMain, simply trade places.
SquareCheckboxData checkbox(const char* key, bool checked)
{
    return SquareCheckboxData(FontTokens::regular13(), text(key), Color::Gray::gray50(), 6, 16,
            checked ? QStringLiteral("Check") : QString(), 16, 2, checked ? Color::Brand::primaryMain() : white,
            checked ? white : Color::Brand::primaryMain(), 1,
            checked ? Color::Brand::primaryMain() : Color::Gray::gray30());
}

// Shared by the solid and the outlined buttons. `fill` goes in twice, on both sides of the
// colourless gradient, and there is no parameter for a separate border, so the outlined variants
// set `borderColor` on the returned record.
OutlineBoxLabelData boxButton(const QString& label, const QColor& textColor, const FontData& font, const QColor& fill,
        qreal verticalPadding)
{
    return OutlineBoxLabelData(label, textColor, font, {}, 0, clear, IconAlignment::left, fill, plain(), fill,
            std::nullopt, 1, 0, 0, verticalPadding, 4);
}

// One colour serves both the label and the chevron to its right, so the pressed preset needs to
// change only this argument. The fill is transparent, and whatever lies behind the button shows
// through.
OutlineBoxLabelData goToSystem(const QColor& color)
{
    return OutlineBoxLabelData(text("Go_To_System"), color, FontTokens::regular14(), QStringLiteral("Chevron_Right"),
            12, color, IconAlignment::right, clear, plain(), clear, std::nullopt, 1, 6, 0, 0, 0);
}

// The image is fixed to "Refresh" and drawn in white to the right of the label, also for the VPN
// reset and keyring retry presets. A label with another image needs iconCircleLabel, which does
// not pass through here.
OutlineCircleLabelData circle(const QString& label, const QColor& color)
{
    return OutlineCircleLabelData(label, color, FontTokens::semiBold13(), QStringLiteral("Refresh"), white, 18,
            IconAlignment::right, color, std::nullopt, clear, std::nullopt, 0, 18, 5);
}

// Base of textButton and accentTextButton, which differ only in text colour and font. It carries
// no image: the name is empty and its size 0.
FillBoxLabelData textButtonLike(const QString& label, const QColor& textColor, const FontData& font)
{
    return FillBoxLabelData(label, textColor, font, {}, 0, clear, IconAlignment::left, 0, 0, 0, Color::Gray::gray10(),
            plain(), 0);
}

// The closed and the open preset differ only in the two arguments, the chevron's direction and the
// outline colour, so the numbers stay equal when the list opens.
BoxDropDownData dropdown(const char* icon, const QColor& outlineColor)
{
    return BoxDropDownData(FontTokens::regular12(), Color::Gray::gray70(), QString::fromLatin1(icon), 14,
            Color::Gray::gray40(), 0, 10, 10, 10, 1, outlineColor, 4, white);
}

// Makes the four row presets that dropdownList reads while it builds itself, so its first read may
// initialise them too. That nesting works because no row preset reads dropdownList back; a cycle
// would enter an initialiser that is still running, which C++ leaves undefined.
BoxDropdownItemData dropdownRow(const FontData& font, const QColor& textColor)
{
    return BoxDropdownItemData(font, textColor, white, 10, 10, 0);
}

// The image stands above the label. Presets reach this through menuPreset, and callers with their
// own text, image and colour through menuStyleLabel.
ImageLabelData menuItem(const QString& label, const QString& image, const QColor& color)
{
    return ImageLabelData(label, color, FontTokens::medium12(), image, IconLabelAlignment::top, 18, 4);
}

// `enabled` picks only the colour, primaryMain or gray40. The image name is not derived from it,
// so each preset must pass a matching pair, as in "Menu_Notice_Enable" with true.
ImageLabelData menuPreset(const char* key, const char* image, bool enabled)
{
    return menuItem(text(key), QString::fromLatin1(image),
            enabled ? Color::Brand::primaryMain() : Color::Gray::gray40());
}

// Selected and unselected rows share these measures and differ in text colour and font only. No
// image is set: the name is empty.
BasicBottomSheetItemData sheetRow(const QColor& textColor, const FontData& font)
{
    return BasicBottomSheetItemData(textColor, font, white, 0, 12, 0, {}, clear, IconAlignment::left, 0, 0);
}

// Has to stay below `clear`, because constants in one file are initialised from top to bottom and
// this one copies that colour.
const ShadowData noShadow(clear, 0, 0, 0);

} // namespace

// Each preset is a function-local static: made on first read under its own one-time guard.
#define RAVIX_PRESET(Type, name, ...)                                                                                  \
    Type ComponentPresets::name()                                                                                      \
    {                                                                                                                  \
        static const Type value = __VA_ARGS__;                                                                         \
        return value;                                                                                                  \
    }

// The braces do not protect their commas from the preprocessor, which splits this initialiser into
// three macro arguments; `__VA_ARGS__` joins them again. A fixed third parameter in the macro
// would not compile here.
RAVIX_PRESET(SpringAnimationData, springAnimation, SpringAnimationData{0.15, 0.7, 0})

RAVIX_PRESET(DescriptionTextFieldData, inputID, textField(text("Input_ID"), Color::Gray::gray30()))
RAVIX_PRESET(DescriptionTextFieldData, inputIDFocused, textField(text("Input_ID"), Color::Brand::primaryMain()))
RAVIX_PRESET(DescriptionTextFieldData, inputIDEmpty, textField(text("Input_ID"), Color::Brand::primaryMain()))
RAVIX_PRESET(DescriptionTextFieldData, inputPassword, textField(text("Input_Password"), Color::Gray::gray30()))
RAVIX_PRESET(DescriptionTextFieldData, inputPasswordFocused,
        textField(text("Input_Password"), Color::Brand::primaryMain()))
RAVIX_PRESET(DescriptionTextFieldData, inputPasswordEmpty,
        textField(text("Input_Password"), Color::Brand::primaryMain()))

RAVIX_PRESET(SquareCheckboxData, saveIDChecked, checkbox("Save_ID", true))
RAVIX_PRESET(SquareCheckboxData, saveIDUnchecked, checkbox("Save_ID", false))
RAVIX_PRESET(SquareCheckboxData, autoLoginChecked, checkbox("Auto_Login", true))
RAVIX_PRESET(SquareCheckboxData, autoLoginUnchecked, checkbox("Auto_Login", false))
RAVIX_PRESET(SquareCheckboxData, startupAutoRunChecked, checkbox("Startup_Auto_Run", true))
RAVIX_PRESET(SquareCheckboxData, startupAutoRunUnchecked, checkbox("Startup_Auto_Run", false))

RAVIX_PRESET(OutlineBoxLabelData, loginButton,
        boxButton(text("Login"), white, FontTokens::semiBold14(), Color::Brand::primaryDark(), 11))
RAVIX_PRESET(OutlineBoxLabelData, loginButtonPressed,
        boxButton(text("Login"), white, FontTokens::semiBold14(), Color::Brand::primaryMain(), 11))
RAVIX_PRESET(OutlineBoxLabelData, saveButton,
        boxButton(text("Save"), white, FontTokens::semiBold14(), Color::Brand::primaryDark(), 8))
RAVIX_PRESET(OutlineBoxLabelData, saveButtonPressed,
        boxButton(text("Save"), white, FontTokens::semiBold14(), Color::Brand::primaryMain(), 8))
RAVIX_PRESET(OutlineBoxLabelData, connectButton,
        boxButton(text("Connect"), white, FontTokens::semiBold14(), Color::Brand::primaryMain(), 8))
RAVIX_PRESET(OutlineBoxLabelData, connectButtonPressed,
        boxButton(text("Connect"), white, FontTokens::semiBold14(), Color::Brand::primaryMain(), 8))
RAVIX_PRESET(OutlineBoxLabelData, connectButtonDisabled,
        boxButton(text("Connect"), Color::Gray::gray40(), FontTokens::semiBold14(), Color::Gray::gray20(), 8))
RAVIX_PRESET(OutlineBoxLabelData, disconnectButton,
        boxButton(text("Disconnect"), white, FontTokens::semiBold14(), Color::Brand::primaryDark(), 8))
RAVIX_PRESET(OutlineBoxLabelData, disconnectButtonPressed,
        boxButton(text("Disconnect"), white, FontTokens::semiBold14(), Color::Brand::primaryMain(), 8))
RAVIX_PRESET(OutlineBoxLabelData, disconnectButtonDisabled,
        boxButton(text("Disconnect"), Color::Gray::gray40(), FontTokens::semiBold14(), Color::Gray::gray20(), 8))
RAVIX_PRESET(OutlineBoxLabelData, serviceApplyButton,
        boxButton(text("Service_Apply"), white, FontTokens::semiBold14(), Color::Brand::primaryMain(), 8))
RAVIX_PRESET(OutlineBoxLabelData, goToSystemButton, goToSystem(Color::Brand::primaryMain()))
RAVIX_PRESET(OutlineBoxLabelData, goToSystemButtonPressed, goToSystem(Color::Brand::primaryDark()))

RAVIX_PRESET(OutlineCircleLabelData, refreshButton, circle(text("Refresh"), Color::Brand::primaryDark()))
RAVIX_PRESET(OutlineCircleLabelData, refreshButtonPressed, circle(text("Refresh"), Color::Brand::primaryMain()))
RAVIX_PRESET(OutlineCircleLabelData, vpnResetButton, circle(text("VPN_Reset"), Color::Brand::primaryDark()))
RAVIX_PRESET(OutlineCircleLabelData, vpnResetButtonPressed, circle(text("VPN_Reset"), Color::Brand::primaryDark()))
RAVIX_PRESET(OutlineCircleLabelData, keyringRetryButton, circle(text("Keyring_Retry"), Color::Brand::primaryDark()))
RAVIX_PRESET(OutlineCircleLabelData, keyringRetryButtonPressed,
        circle(text("Keyring_Retry"), Color::Brand::primaryMain()))

RAVIX_PRESET(FillBoxLabelData, findIDPWButton, textButton(text("Find_ID/PW")))
RAVIX_PRESET(FillBoxLabelData, findIDPWButtonPressed, textButton(text("Find_ID/PW")))
RAVIX_PRESET(FillBoxLabelData, signUpButton, accentTextButton(text("Sign_Up")))
RAVIX_PRESET(FillBoxLabelData, signUpButtonPressed, accentTextButton(text("Sign_Up")))

RAVIX_PRESET(BoxDropDownData, dropdownClosed, dropdown("Chevron_Down", Color::Gray::gray30()))
RAVIX_PRESET(BoxDropDownData, dropdownOpen, dropdown("Chevron_Up", Color::Gray::gray70()))
RAVIX_PRESET(BoxDropdownListData, dropdownList,
        BoxDropdownListData(1, clear, white, 0, 0, 0, 0, dropdownItem(), dropdownItemSelected(), dropdownItemHover(),
                dropdownItemSelectedHover()))
RAVIX_PRESET(BoxDropdownItemData, dropdownItem, dropdownRow(FontTokens::regular12(), Color::Gray::gray70()))
RAVIX_PRESET(BoxDropdownItemData, dropdownItemHover, dropdownRow(FontTokens::regular12(), Color::Brand::primaryMain()))
RAVIX_PRESET(BoxDropdownItemData, dropdownItemSelected,
        dropdownRow(FontTokens::semiBold12(), Color::Brand::primaryMain()))
RAVIX_PRESET(BoxDropdownItemData, dropdownItemSelectedHover,
        dropdownRow(FontTokens::semiBold12(), Color::Brand::primaryMain()))

RAVIX_PRESET(ImageLabelData, menuServiceEnable, menuPreset("Tab_Service", "Menu_Service_Enable", true))
RAVIX_PRESET(ImageLabelData, menuServiceDisable, menuPreset("Tab_Service", "Menu_Service_Disable", false))
RAVIX_PRESET(ImageLabelData, menuNoticeEnable, menuPreset("Tab_Notice", "Menu_Notice_Enable", true))
RAVIX_PRESET(ImageLabelData, menuNoticeDisable, menuPreset("Tab_Notice", "Menu_Notice_Disable", false))
RAVIX_PRESET(ImageLabelData, menuHomepageEnable, menuPreset("Homepage", "Menu_Homepage_Enable", true))
RAVIX_PRESET(ImageLabelData, menuHomepageDisable, menuPreset("Homepage", "Menu_Homepage_Disable", false))
RAVIX_PRESET(ImageLabelData, menuSettingEnable, menuPreset("Tab_Setting", "Menu_Setting_Enable", true))
RAVIX_PRESET(ImageLabelData, menuSettingDisable, menuPreset("Tab_Setting", "Menu_Setting_Disable", false))
RAVIX_PRESET(ImageLabelData, menuLogoutEnable, menuPreset("Logout", "Menu_Logout_Enable", true))
RAVIX_PRESET(ImageLabelData, menuLogoutDisable, menuPreset("Logout", "Menu_Logout_Disable", false))

// Nothing writes the no-button card, so it is a constant like the others.
RAVIX_PRESET(BasicOnePopupData, popupNoButton,
        BasicOnePopupData(white, 15, 26, 0, 0, std::nullopt, clear, 0, std::nullopt, noShadow))

RAVIX_PRESET(HeaderBottomSheetData, bottomSheet, HeaderBottomSheetData(Color::Dim::dim50(), white, 0, 20, 5, 40, 13))
RAVIX_PRESET(BasicBottomSheetItemData, bottomSheetItem, sheetRow(Color::Gray::gray70(), FontTokens::semiBold14()))
RAVIX_PRESET(BasicBottomSheetItemData, bottomSheetItemSelected,
        sheetRow(Color::Gray::gray50(), FontTokens::regular14()))

#undef RAVIX_PRESET

BasicOnePopupData ComponentPresets::popupOneButton()
{
    // Made anew on every call, unlike popupNoButton, so there is no stored value behind it. It
    // also differs from that card in two numbers: 20 and 16 here, 26 and 0 there.
    return BasicOnePopupData(white, 15, 20, 16, 0, std::nullopt, clear, 0, std::nullopt, noShadow);
}

BasicTwoPopupData ComponentPresets::popupTwoButton()
{
    return BasicTwoPopupData(10, ButtonAlignment::horizontal, white, 20, 26, 16, 0, std::nullopt, clear, 0,
            std::nullopt, noShadow);
}

// Shows the caller's string as given: the parameter hides the file's `text` helper, so nothing is
// localized here. Callers pass finished wording, as findIDPWButton does with its looked-up label.
FillBoxLabelData ComponentPresets::textButton(const QString& text)
{
    return textButtonLike(text, Color::Gray::gray50(), FontTokens::regular13());
}

// The emphasised counterpart of textButton, with the brand colour and a semi-bold face of the same
// token size; signUpButton is built from it.
FillBoxLabelData ComponentPresets::accentTextButton(const QString& text)
{
    return textButtonLike(text, Color::Brand::primaryMain(), FontTokens::semiBold13());
}

// Gives callers the look of the named solid buttons with their own text: the localized "Login"
// with primaryDark and 11 yields the same record as loginButton.
OutlineBoxLabelData ComponentPresets::filledBoxButton(const QString& text, const QColor& color, qreal verticalPadding)
{
    return boxButton(text, white, FontTokens::semiBold14(), color, verticalPadding);
}

// Turns the solid button round: the fill is white and `color` goes to the text and the border.
OutlineBoxLabelData ComponentPresets::outlinedBoxButton(const QString& text, const QColor& color, qreal verticalPadding)
{
    OutlineBoxLabelData data = boxButton(text, color, FontTokens::semiBold14(), white, verticalPadding);
    // Set after the build because boxButton cannot take a border colour apart from its fill, which
    // is white here.
    data.borderColor = color;
    return data;
}

OutlineBoxLabelData ComponentPresets::smallFilledButton(const QString& text)
{
    return boxButton(text, white, FontTokens::semiBold13(), Color::Brand::primaryDark(), 8);
}

// Same steps as outlinedBoxButton, with the colour fixed to primaryDark, the padding to 8 and the
// font to semiBold13.
OutlineBoxLabelData ComponentPresets::smallOutlinedButton(const QString& text)
{
    OutlineBoxLabelData data = boxButton(text, Color::Brand::primaryDark(), FontTokens::semiBold13(), white, 8);
    data.borderColor = Color::Brand::primaryDark();
    return data;
}

// Uses the colours of the disabled connect and disconnect presets; with padding 8 and the same
// label the record equals theirs. It changes the look only, so blocking clicks is left to the
// control.
OutlineBoxLabelData ComponentPresets::disabledButton(const QString& text, qreal verticalPadding)
{
    return boxButton(text, Color::Gray::gray40(), FontTokens::semiBold14(), Color::Gray::gray20(), verticalPadding);
}

OutlineCircleLabelData ComponentPresets::circleLabel(const QString& text, const QColor& color)
{
    return circle(text, color);
}

// Built directly rather than through circle(), since the image comes from the caller, stands left
// of the label and is smaller, 14 instead of 18. The colour is fixed to primaryMain.
OutlineCircleLabelData ComponentPresets::iconCircleLabel(const QString& text, const QString& icon)
{
    return OutlineCircleLabelData(text, Color::Brand::primaryMain(), FontTokens::regular13(), icon, white, 14,
            IconAlignment::left, Color::Brand::primaryMain(), std::nullopt, clear, std::nullopt, 0, 14, 6);
}

// `color` goes in twice, for the text and for the check mark, so the two cannot differ.
IconLabelData ComponentPresets::checkIconLabel(const QString& text, const QColor& color)
{
    return IconLabelData(text, color, FontTokens::regular14(), QStringLiteral("Check"), color, IconLabelAlignment::left,
            0, 0);
}

ImageLabelData ComponentPresets::menuStyleLabel(const QString& text, const QString& image, const QColor& color)
{
    return menuItem(text, image, color);
}

DescriptionTextFieldData ComponentPresets::placeholderTextField(const QString& placeholder, const QColor& outlineColor)
{
    return textField(placeholder, outlineColor);
}

// Starts from the untitled box and fills in the title fields, so input measures and colours stay
// those of textField.
DescriptionTextFieldData ComponentPresets::titledTextField(const QString& title, const QString& placeholder,
        const QColor& outlineColor)
{
    DescriptionTextFieldData data = textField(placeholder, outlineColor);
    // The optional is set even for an empty string, and an empty title therefore still counts as
    // present. Use placeholderTextField where no title row is wanted.
    data.title = title;
    // The constructor has already copied the input's regular13 here. Setting it again keeps the
    // title's font fixed if textField ever changes its own.
    data.titleFont = FontTokens::regular13();
    data.titleColor = Color::Gray::gray70();
    data.titleSpacing = 4;
    return data;
}

DescriptionTextFieldData ComponentPresets::disabledTitledTextField(const QString& title, const QString& placeholder)
{
    DescriptionTextFieldData data = titledTextField(title, placeholder, Color::Gray::gray60());
    data.textColor = Color::Gray::gray60();
    data.backgroundColor = Color::Gray::gray60();
    return data;
}

} // namespace ravix
