/*
 * Fills the display records of the shared components with ready-made colours, fonts and sizes.
 * Small builders in the unnamed namespace fix what a family of controls has in common and take the
 * varying parts as arguments. The macro presets build their record once and keep it, while the
 * remaining functions build a new one on each call. Both hand out copies, so a caller may change
 * what it receives without touching a kept preset. Where a record is filled by field name, the
 * names must follow its declaration order, and a field left out keeps its default.
 */
#include "Design/presets/ComponentPresets.h"

#include "Design/tokens/ColorTokens.h"
#include "Design/tokens/FontTokens.h"
#include "Design/assets/Localization.h"

namespace ravix {

namespace {

// These two are initialised at program start with this file's other statics. A preset must
// therefore not be read from another file's static initialiser, which could run before them and
// then keep the wrong colour for good.
const QColor white(Qt::white);
const QColor clear(Qt::transparent);

// Looks up the localized string for a key. A preset calls this only while its static is being
// made, so it keeps the string found at that first read; a later change of language does not reach
// it.
QString text(const char* key)
{
    return Localization::localized(QString::fromUtf8(key));
}

// A plain background: a gradient without colours, from top centre to bottom centre.
LinearGradientData plain()
{
    return {};
}

// Shared base of the text fields. Title and description are coloured transparent because no text
// is given for them here; titledTextField later sets the title's text, font, colour and spacing on
// the result. Normal and focused presets differ only in `outlineColor`, so gaining focus changes
// the outline from gray30 to the brand colour and moves nothing.
DescriptionTextFieldData textField(const QString& placeholder, const QColor& outlineColor)
{
    return DescriptionTextFieldData{.backgroundColor = white,
            .outlineWidth = 1,
            .outlineColor = outlineColor,
            .textColor = Color::Gray::gray70(),
            .font = FontTokens::regular13(),
            .titleColor = clear,
            .placeholder = placeholder,
            .placeholderColor = Color::Gray::gray40(),
            .cornerRadius = 4,
            .verticalPadding = 10,
            .horizontalPadding = 10,
            .descriptionColor = clear};
}

// Both states share the font, the text colour and the 16-point box, so toggling does not shift the
// row. Checked gives a white "Check" icon on a brand-coloured box with an outline of the same
// colour; unchecked gives a white box with a gray30 outline and no icon name, which leaves
// `foregroundColor` without an icon to tint.
SquareCheckboxData checkbox(const char* key, bool checked)
{
    return SquareCheckboxData{.font = FontTokens::regular13(),
            .text = text(key),
            .textColor = Color::Gray::gray50(),
            .spacing = 6,
            .size = 16,
            .icon = checked ? QStringLiteral("Check") : QString(),
            .iconSize = 16,
            .cornerRadius = 2,
            .backgroundColor = checked ? Color::Brand::primaryMain() : white,
            .foregroundColor = checked ? white : Color::Brand::primaryMain(),
            .outlineWidth = 1,
            .outlineColor = checked ? Color::Brand::primaryMain() : Color::Gray::gray30()};
}

// Shared base of the text-only box buttons. The border takes the fill colour, so the 1-point
// outline blends into the box yet still has its width; a caller that wants a visible outline
// overwrites `borderColor` afterwards and the geometry stays the same. No icon is named, hence the
// transparent icon colour. The padding is the part that sets the height: 11 for the login button,
// 8 for the save button.
OutlineBoxLabelData boxButton(const QString& label, const QColor& textColor, const FontData& font,
        const QColor& fill, qreal verticalPadding)
{
    return OutlineBoxLabelData{.text = label,
            .textColor = textColor,
            .font = font,
            .iconColor = clear,
            .backgroundColor = fill,
            .background = plain(),
            .borderColor = fill,
            .borderWidth = 1,
            .verticalPadding = verticalPadding,
            .cornerRadius = 4};
}

// A link-like button: box and border are transparent, so only the text and the 12-point chevron on
// its right show, both in `color`. The pressed preset passes another colour and shares all the
// rest.
OutlineBoxLabelData goToSystem(const QColor& color)
{
    return OutlineBoxLabelData{.text = text("Go_To_System"),
            .textColor = color,
            .font = FontTokens::regular14(),
            .icon = QStringLiteral("Chevron_Right"),
            .iconSize = 12,
            .iconColor = color,
            .iconAlignment = IconAlignment::right,
            .backgroundColor = clear,
            .background = plain(),
            .borderColor = clear,
            .borderWidth = 1,
            .spacing = 6};
}

// The disc and its icon are both 18 points, so the icon's frame spans the whole disc, white on
// `color`. The text uses that same colour and sits 5 points away, with the icon on its right.
// `borderWidth` keeps its default 0 and the border is transparent, so no ring is visible although
// an icon is present.
OutlineCircleLabelData circle(const QString& label, const QColor& color)
{
    return OutlineCircleLabelData{.text = label,
            .textColor = color,
            .font = FontTokens::semiBold13(),
            .icon = QStringLiteral("Refresh"),
            .iconColor = white,
            .iconSize = 18,
            .iconAlignment = IconAlignment::right,
            .borderColor = clear,
            .backgroundColor = color,
            .size = 18,
            .spacing = 5};
}

// Base of the plain text buttons: a gray10 box without an icon. Paddings and corner radius are not
// set here and keep the defaults of the record.
FillBoxLabelData textButtonLike(const QString& label, const QColor& textColor, const FontData& font)
{
    return FillBoxLabelData{.text = label,
            .textColor = textColor,
            .font = font,
            .iconColor = clear,
            .backgroundColor = Color::Gray::gray10(),
            .background = plain()};
}

// The closed and open presets differ only in the chevron and the outline colour, so opening the
// list leaves the box at the same size. `icon` is an asset name read as Latin-1, so it should stay
// plain ASCII.
BoxDropDownData dropdown(const char* icon, const QColor& outlineColor)
{
    return BoxDropDownData{.font = FontTokens::regular12(),
            .textColor = Color::Gray::gray70(),
            .icon = QString::fromLatin1(icon),
            .iconSize = 14,
            .iconColor = Color::Gray::gray40(),
            .verticalPadding = 10,
            .textHorizontalPadding = 10,
            .iconHorizontalPadding = 10,
            .outlineWidth = 1,
            .outlineColor = outlineColor,
            .cornerRadius = 4,
            .backgroundColor = white};
}

// All row states share the white background and the same metrics; hover and selection are told
// apart by font weight and text colour alone. A plain row is regular gray70, a hovered one regular
// in the brand colour, and a selected one semi-bold in the brand colour.
BoxDropdownItemData dropdownRow(const FontData& font, const QColor& textColor)
{
    return BoxDropdownItemData(font, textColor, white, 10, 10, 0);
}

// Puts an 18-point image above the text with 4 points between them. ImageLabelData has no tint for
// its image, so `color` reaches the text only.
ImageLabelData menuItem(const QString& label, const QString& image, const QColor& color)
{
    return ImageLabelData(label, color, FontTokens::medium12(), image, IconLabelAlignment::top, 18, 4);
}

// Since the image is not tinted, an enabled and a disabled entry need two separate image assets;
// `enabled` picks just the text colour. The caller has to pass the image that matches the flag, as
// nothing here ties the two together.
ImageLabelData menuPreset(const char* key, const char* image, bool enabled)
{
    return menuItem(text(key), QString::fromLatin1(image),
            enabled ? Color::Brand::primaryMain() : Color::Gray::gray40());
}

// A bottom sheet row without an icon, which is why the icon colour is transparent. The selected
// and unselected presets differ in text colour and font and share the 12-point vertical padding.
BasicBottomSheetItemData sheetRow(const QColor& textColor, const FontData& font)
{
    return BasicBottomSheetItemData{.textColor = textColor,
            .font = font,
            .backgroundColor = white,
            .verticalPadding = 12,
            .iconColor = clear};
}

// The popup records always carry a shadow, not an optional one, so "none" is written as a
// transparent shadow with zero measures.
const ShadowData noShadow(clear, 0, 0, 0);

} // namespace

// Each preset is a function-local static: made on first read under its own one-time guard.
#define RAVIX_PRESET(Type, name, ...)                                                                        \
    Type ComponentPresets::name()                                                                            \
    {                                                                                                        \
        static const Type value = __VA_ARGS__;                                                               \
        return value;                                                                                        \
    }

// Braces do not protect commas from the preprocessor: this line passes five macro arguments, since
// the initialiser is cut into three pieces. The macro's `...` collects them and __VA_ARGS__ joins
// them again with their commas. A preset may read another one while it is being made, as
// dropdownList does with its four row presets, whatever their order in the file. The reads must
// never form a circle, because re-entering a static that is still being initialised is undefined
// behaviour.
RAVIX_PRESET(SpringAnimationData, springAnimation, SpringAnimationData{0.15, 0.7, 0})

RAVIX_PRESET(DescriptionTextFieldData, inputID, textField(text("Input_ID"), Color::Gray::gray30()))
RAVIX_PRESET(DescriptionTextFieldData, inputIDFocused,
        textField(text("Input_ID"), Color::Brand::primaryMain()))
RAVIX_PRESET(DescriptionTextFieldData, inputIDEmpty, textField(text("Input_ID"), Color::Brand::primaryMain()))
RAVIX_PRESET(DescriptionTextFieldData, inputPassword,
        textField(text("Input_Password"), Color::Gray::gray30()))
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
        boxButton(text("Disconnect"), Color::Gray::gray40(), FontTokens::semiBold14(), Color::Gray::gray20(),
                8))
RAVIX_PRESET(OutlineBoxLabelData, serviceApplyButton,
        boxButton(text("Service_Apply"), white, FontTokens::semiBold14(), Color::Brand::primaryMain(), 8))
RAVIX_PRESET(OutlineBoxLabelData, goToSystemButton, goToSystem(Color::Brand::primaryMain()))
RAVIX_PRESET(OutlineBoxLabelData, goToSystemButtonPressed, goToSystem(Color::Brand::primaryDark()))

RAVIX_PRESET(OutlineCircleLabelData, refreshButton, circle(text("Refresh"), Color::Brand::primaryDark()))
RAVIX_PRESET(OutlineCircleLabelData, refreshButtonPressed,
        circle(text("Refresh"), Color::Brand::primaryMain()))
RAVIX_PRESET(OutlineCircleLabelData, vpnResetButton, circle(text("VPN_Reset"), Color::Brand::primaryDark()))
RAVIX_PRESET(OutlineCircleLabelData, vpnResetButtonPressed,
        circle(text("VPN_Reset"), Color::Brand::primaryDark()))
RAVIX_PRESET(OutlineCircleLabelData, keyringRetryButton,
        circle(text("Keyring_Retry"), Color::Brand::primaryDark()))
RAVIX_PRESET(OutlineCircleLabelData, keyringRetryButtonPressed,
        circle(text("Keyring_Retry"), Color::Brand::primaryMain()))

RAVIX_PRESET(FillBoxLabelData, findIDPWButton, textButton(text("Find_ID/PW")))
RAVIX_PRESET(FillBoxLabelData, findIDPWButtonPressed, textButton(text("Find_ID/PW")))
RAVIX_PRESET(FillBoxLabelData, signUpButton, accentTextButton(text("Sign_Up")))
RAVIX_PRESET(FillBoxLabelData, signUpButtonPressed, accentTextButton(text("Sign_Up")))

RAVIX_PRESET(BoxDropDownData, dropdownClosed, dropdown("Chevron_Down", Color::Gray::gray30()))
RAVIX_PRESET(BoxDropDownData, dropdownOpen, dropdown("Chevron_Up", Color::Gray::gray70()))
RAVIX_PRESET(BoxDropdownListData, dropdownList,
        BoxDropdownListData{.outlineWidth = 1,
                .outlineColor = clear,
                .backgroundColor = white,
                .enable = dropdownItem(),
                .hover = dropdownItemHover(),
                .select = dropdownItemSelected(),
                .selectHover = dropdownItemSelectedHover()})
RAVIX_PRESET(BoxDropdownItemData, dropdownItem, dropdownRow(FontTokens::regular12(), Color::Gray::gray70()))
RAVIX_PRESET(BoxDropdownItemData, dropdownItemHover,
        dropdownRow(FontTokens::regular12(), Color::Brand::primaryMain()))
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
        BasicOnePopupData{.backgroundColor = white,
                .horizontalPadding = 15,
                .verticalPadding = 26,
                .titleColor = clear,
                .shadow = noShadow})

RAVIX_PRESET(HeaderBottomSheetData, bottomSheet,
        HeaderBottomSheetData(Color::Dim::dim50(), white, 0, 20, 5, 40, 13))
RAVIX_PRESET(BasicBottomSheetItemData, bottomSheetItem,
        sheetRow(Color::Gray::gray70(), FontTokens::semiBold14()))
RAVIX_PRESET(BasicBottomSheetItemData, bottomSheetItemSelected,
        sheetRow(Color::Gray::gray50(), FontTokens::regular14()))

#undef RAVIX_PRESET

BasicOnePopupData ComponentPresets::popupOneButton()
{
    // `title` and `font` stay empty, so the card shows no title until a caller sets both on its
    // copy; it must then replace the transparent `titleColor` too, or the title takes up room
    // unseen. The corner radius keeps its default 0, which gives square corners.
    return BasicOnePopupData{.backgroundColor = white,
            .horizontalPadding = 15,
            .verticalPadding = 20,
            .contentSpacing = 16,
            .titleColor = clear,
            .shadow = noShadow};
}

// `buttonAlignment` is left at its default, horizontal, so the two buttons stand side by side, 10
// points apart. As in popupOneButton, title and font are empty and the title colour is transparent
// until the caller fills them in.
BasicTwoPopupData ComponentPresets::popupTwoButton()
{
    return BasicTwoPopupData{.buttonSpacing = 10,
            .backgroundColor = white,
            .horizontalPadding = 20,
            .verticalPadding = 26,
            .contentSpacing = 16,
            .titleColor = clear,
            .shadow = noShadow};
}

// The parameter hides the file's text() helper here and in the functions below, so the string is
// shown as given, without a localization lookup. The presets built on this function look up their
// key first.
FillBoxLabelData ComponentPresets::textButton(const QString& text)
{
    return textButtonLike(text, Color::Gray::gray50(), FontTokens::regular13());
}

// Same box as textButton; the brand colour and the heavier font alone mark it as the stronger
// choice.
FillBoxLabelData ComponentPresets::accentTextButton(const QString& text)
{
    return textButtonLike(text, Color::Brand::primaryMain(), FontTokens::semiBold13());
}

// `color` becomes both fill and border, with white text on it, so it should be dark enough to read
// white against.
OutlineBoxLabelData ComponentPresets::filledBoxButton(const QString& text, const QColor& color,
        qreal verticalPadding)
{
    return boxButton(text, white, FontTokens::semiBold14(), color, verticalPadding);
}

OutlineBoxLabelData ComponentPresets::outlinedBoxButton(const QString& text, const QColor& color,
        qreal verticalPadding)
{
    // White is passed as the fill, which makes the border white as well; the border colour can
    // only be set after this call. The result is a white box with text and outline in `color`,
    // equal in size to a filledBoxButton with the same text and padding.
    OutlineBoxLabelData data = boxButton(text, color, FontTokens::semiBold14(), white, verticalPadding);
    data.borderColor = color;
    return data;
}

OutlineBoxLabelData ComponentPresets::smallFilledButton(const QString& text)
{
    // One point smaller in font than filledBoxButton, with colour and padding fixed so that it
    // pairs with smallOutlinedButton.
    return boxButton(text, white, FontTokens::semiBold13(), Color::Brand::primaryDark(), 8);
}

OutlineBoxLabelData ComponentPresets::smallOutlinedButton(const QString& text)
{
    OutlineBoxLabelData data =
            boxButton(text, Color::Brand::primaryDark(), FontTokens::semiBold13(), white, 8);
    // Replaces the white border that came from the fill, as in outlinedBoxButton.
    data.borderColor = Color::Brand::primaryDark();
    return data;
}

OutlineBoxLabelData ComponentPresets::disabledButton(const QString& text, qreal verticalPadding)
{
    // Uses the same colours and font as the disabled connect and disconnect presets. Passing the
    // padding of the enabled button keeps the height unchanged when the state flips.
    return boxButton(text, Color::Gray::gray40(), FontTokens::semiBold14(), Color::Gray::gray20(),
            verticalPadding);
}

OutlineCircleLabelData ComponentPresets::circleLabel(const QString& text, const QColor& color)
{
    // Opens the file-local builder to callers with their own text and colour; the icon is still
    // the fixed "Refresh".
    return circle(text, color);
}

OutlineCircleLabelData ComponentPresets::iconCircleLabel(const QString& text, const QString& icon)
{
    // Unlike circle(), this leaves `iconAlignment` at its default, so the disc comes to the left
    // of the text. Disc and icon are both 14 points, and there is again no visible ring.
    return OutlineCircleLabelData{.text = text,
            .textColor = Color::Brand::primaryMain(),
            .font = FontTokens::regular13(),
            .icon = icon,
            .iconColor = white,
            .iconSize = 14,
            .borderColor = clear,
            .backgroundColor = Color::Brand::primaryMain(),
            .size = 14,
            .spacing = 6};
}

IconLabelData ComponentPresets::checkIconLabel(const QString& text, const QColor& color)
{
    // `size` and `spacing` are not set and keep the record's default 0. Text and icon share
    // `color`, so the check mark follows the state of its text.
    return IconLabelData{.text = text,
            .textColor = color,
            .iconColor = color,
            .font = FontTokens::regular14(),
            .icon = QStringLiteral("Check")};
}

ImageLabelData ComponentPresets::menuStyleLabel(const QString& text, const QString& image,
        const QColor& color)
{
    // Gives labels outside the fixed menu the same font, image size and spacing as the menu
    // presets, with text and image name used as given.
    return menuItem(text, image, color);
}

DescriptionTextFieldData ComponentPresets::placeholderTextField(const QString& placeholder,
        const QColor& outlineColor)
{
    return textField(placeholder, outlineColor);
}

DescriptionTextFieldData ComponentPresets::titledTextField(const QString& title, const QString& placeholder,
        const QColor& outlineColor)
{
    // Starts from the untitled field, so both kinds share box, paddings and placeholder style. The
    // title colour must be replaced along with the text, because the base leaves it transparent.
    DescriptionTextFieldData data = textField(placeholder, outlineColor);
    data.title = title;
    data.titleFont = FontTokens::regular13();
    data.titleColor = Color::Gray::gray70();
    data.titleSpacing = 4;
    return data;
}

DescriptionTextFieldData ComponentPresets::disabledTitledTextField(const QString& title,
        const QString& placeholder)
{
    // Goes through titledTextField so that the title's font, colour and 4-point spacing stay in
    // step with the enabled field; the caller has no say in the outline colour.
    DescriptionTextFieldData data = titledTextField(title, placeholder, Color::Gray::gray60());
    data.textColor = Color::Gray::gray60();
    data.backgroundColor = Color::Gray::gray60();
    return data;
}

} // namespace ravix
