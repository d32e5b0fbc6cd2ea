/*
 * Declares the named visual records that the screens draw with and hands them to QML.
 * ComponentPresets is a set of static functions with no object state, and PresetsQml is a thin
 * singleton in front of it: a QML read such as `Presets.loginButton` runs the property's getter,
 * which calls the static function of the same name and returns the record by value. The two
 * classes must stay in step, since a preset without arguments reaches QML through a static
 * function, a Q_PROPERTY and a getter together. Records built around a caller's text go through
 * invokable methods instead, and PresetsQml leaves the general builders out.
 */
#pragma once

#include "Design/bottom_sheets/BottomSheetData.h"
#include "Design/dropdowns/BoxDropdownData.h"
#include "Design/labels/BoxLabelData.h"
#include "Design/labels/CircleLabelData.h"
#include "Design/labels/LabelData.h"
#include "Design/popups/PopupData.h"
#include "Design/buttons/SquareCheckboxData.h"
#include "Design/text_fields/TextFieldData.h"

#include <QColor>
#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace ravix {

// A spring: `response` seconds for one undamped period, `dampingFraction` of critical damping (below 1 it
// overshoots once, slightly) and `blendDuration` seconds of blending into a running animation.
struct SpringAnimationData
{
    // Q_GADGET gives the struct a meta-object without making it a QObject, so it can be copied and
    // compared as a plain value. The macro ends in a private section, which is why `public:` has
    // to follow even though this is a struct.
    Q_GADGET
    QML_ANONYMOUS // registered, so that qmllint knows the properties that hold it
    Q_PROPERTY(qreal response MEMBER response)
    Q_PROPERTY(qreal dampingFraction MEMBER dampingFraction)
    Q_PROPERTY(qreal blendDuration MEMBER blendDuration)
    Q_PROPERTY(int duration READ duration) // milliseconds, for a Qt Quick animation of about the same feel

public:
    // The declaration order is also the order of a brace initialiser: `{0.3, 0.8, 0}` means
    // response, dampingFraction, blendDuration. All three are qreal, so reordering them would
    // still compile and silently change the animation.
    qreal response = 0;
    // Has no part in duration(): two springs with the same response report the same milliseconds,
    // however differently they settle.
    qreal dampingFraction = 0;
    // Not added to duration() either, so a caller that wants the blending time counted has to add
    // it, converting seconds to milliseconds first.
    qreal blendDuration = 0;

    // Worked out from response at each call, so it cannot drift from the field. A response of 0.35
    // gives 350; qRound goes to the nearest integer, so the tiny error of a binary fraction does
    // not cost a millisecond as truncation could. A default-made spring gives 0, and anything
    // below half a millisecond also rounds to 0.
    int duration() const { return qRound(response * 1000); }

    // Compares the three stored fields exactly, with no tolerance: a response computed as 0.1 +
    // 0.2 differs from one written as 0.3, although both have a duration of 300.
    bool operator==(const SpringAnimationData&) const = default;
};

// The named records the screens draw with. Each static preset is made on its first read (once, thread-safe)
// and read as a copy from then on; its texts are looked up in the string tables when it is made, so the
// language must be chosen before the first read. popupOneButton() and popupTwoButton() are made afresh at
// every read.
class ComponentPresets
{
public:
    // QML can take the whole record or one value of it, as in `Presets.springAnimation.duration`;
    // the latter reads the property of the copy that the getter has just returned.
    static SpringAnimationData springAnimation();

    // Login text fields; the Empty twins hold the same values as the Focused ones.
    static DescriptionTextFieldData inputID();
    // A complete record and not a set of changes to inputID(), so a screen swaps one record for
    // the other when the focus moves and has nothing to merge or undo.
    static DescriptionTextFieldData inputIDFocused();
    static DescriptionTextFieldData inputIDEmpty();
    // The password fields share their record type with the ID fields. The compiler therefore
    // accepts one in place of the other, and the function name is what keeps them apart.
    static DescriptionTextFieldData inputPassword();
    static DescriptionTextFieldData inputPasswordFocused();
    static DescriptionTextFieldData inputPasswordEmpty();

    // Checkbox looks come in pairs, one record for each checked state. The state itself lives with
    // the caller, which picks the record by it; changing a returned record does not tick anything.
    static SquareCheckboxData saveIDChecked();
    static SquareCheckboxData saveIDUnchecked();
    static SquareCheckboxData autoLoginChecked();
    static SquareCheckboxData autoLoginUnchecked();
    static SquareCheckboxData startupAutoRunChecked();
    static SquareCheckboxData startupAutoRunUnchecked();

    // Both looks of a button have the same type, so a binding can choose with `pressed ?
    // Presets.loginButtonPressed : Presets.loginButton` and the receiving property needs no
    // conversion.
    static OutlineBoxLabelData loginButton();
    static OutlineBoxLabelData loginButtonPressed();
    static OutlineBoxLabelData saveButton();
    static OutlineBoxLabelData saveButtonPressed();
    // Connect and disconnect have a third, disabled record next to the normal and the pressed one.
    // The caller decides which state wins; for a disabled button it has to test that before the
    // pressed state, because these records hold no such priority.
    static OutlineBoxLabelData connectButton();
    static OutlineBoxLabelData connectButtonPressed();
    static OutlineBoxLabelData connectButtonDisabled();
    static OutlineBoxLabelData disconnectButton();
    static OutlineBoxLabelData disconnectButtonPressed();
    static OutlineBoxLabelData disconnectButtonDisabled();
    // Has no pressed or disabled counterpart here, so code that builds preset names by adding a
    // suffix would not find one for this button.
    static OutlineBoxLabelData serviceApplyButton();
    static OutlineBoxLabelData goToSystemButton();
    static OutlineBoxLabelData goToSystemButtonPressed();

    // The round buttons use a record type of their own, so they cannot be passed where an
    // OutlineBoxLabelData is expected. They follow the same scheme of a normal and a pressed
    // record.
    static OutlineCircleLabelData refreshButton();
    static OutlineCircleLabelData refreshButtonPressed();
    static OutlineCircleLabelData vpnResetButton();
    static OutlineCircleLabelData vpnResetButtonPressed();
    static OutlineCircleLabelData keyringRetryButton();
    static OutlineCircleLabelData keyringRetryButtonPressed();

    // Text buttons of the login form, from texts already looked up.
    static FillBoxLabelData textButton(const QString& text);
    // Takes the same argument and returns the same type as textButton(), so a caller can switch
    // between the two looks without touching anything else. The text is supplied at the call, so
    // it does not depend on which language was set when some preset was first read.
    static FillBoxLabelData accentTextButton(const QString& text);
    // Unlike the two functions above, these take no text: it is part of the record. A caller that
    // needs other wording has to use textButton() or accentTextButton().
    static FillBoxLabelData findIDPWButton();
    static FillBoxLabelData findIDPWButtonPressed();
    static FillBoxLabelData signUpButton();
    static FillBoxLabelData signUpButtonPressed();

    // The closed and the open box share one type and can be swapped in a binding. The list that
    // drops down is described separately by dropdownList(), and its rows by the dropdownItem
    // records.
    static BoxDropDownData dropdownClosed();
    static BoxDropDownData dropdownOpen();
    static BoxDropdownListData dropdownList();
    // The four row records cover the two independent flags, selected and hovered. With selected =
    // false and hover = true the row takes dropdownItemHover(); with both true it takes
    // dropdownItemSelectedHover().
    static BoxDropdownItemData dropdownItem();
    static BoxDropdownItemData dropdownItemHover();
    static BoxDropdownItemData dropdownItemSelected();
    // A record of its own because the hover and the selected looks are not combined at run time:
    // choosing by one flag alone would lose the other one's look.
    static BoxDropdownItemData dropdownItemSelectedHover();

    // Five menu entries, each with an Enable and a Disable record of the same type. Adding an
    // entry means adding both, so that a binding which switches between them has a value for
    // either state.
    static ImageLabelData menuServiceEnable();
    static ImageLabelData menuServiceDisable();
    static ImageLabelData menuNoticeEnable();
    static ImageLabelData menuNoticeDisable();
    static ImageLabelData menuHomepageEnable();
    static ImageLabelData menuHomepageDisable();
    static ImageLabelData menuSettingEnable();
    static ImageLabelData menuSettingDisable();
    static ImageLabelData menuLogoutEnable();
    static ImageLabelData menuLogoutDisable();

    // Because this is made at each read, two reads give separately built records. Keep the result
    // in a local or a property when several values must come from the same one.
    static BasicOnePopupData popupOneButton();
    // Uses the one-button record type, so the same popup component can take it as well as
    // popupOneButton(). It is not among the presets made afresh, so its texts stay as they were at
    // the first read.
    static BasicOnePopupData popupNoButton();
    // Needs a different type from the other two popups, so a property typed for BasicOnePopupData
    // cannot hold it.
    static BasicTwoPopupData popupTwoButton();

    // Describes the sheet, while the two item records below describe a row in it. A row changes
    // between its plain and its selected look by swapping records, without touching the sheet.
    static HeaderBottomSheetData bottomSheet();
    static BasicBottomSheetItemData bottomSheetItem();
    static BasicBottomSheetItemData bottomSheetItemSelected();

    // Builders no screen calls; the fields they do not name take their family's shared values. Texts come
    // already looked up.
    static OutlineBoxLabelData filledBoxButton(const QString& text, const QColor& color,
            qreal verticalPadding);
    // Takes the same arguments in the same order as filledBoxButton() and returns the same type,
    // so the compiler does not notice if one is called for the other.
    static OutlineBoxLabelData outlinedBoxButton(const QString& text, const QColor& color,
            qreal verticalPadding);
    // The small buttons take neither a colour nor a padding; both come from the shared values, so
    // a caller that needs to choose them has to use the two builders above.
    static OutlineBoxLabelData smallFilledButton(const QString& text);
    static OutlineBoxLabelData smallOutlinedButton(const QString& text);
    // Leaves out the colour but still takes the vertical padding, so that a disabled button can be
    // given the same height as the enabled one it replaces.
    static OutlineBoxLabelData disabledButton(const QString& text, qreal verticalPadding);
    static OutlineCircleLabelData circleLabel(const QString& text, const QColor& color);
    // The text comes first and the icon second. Both are QString, so swapped arguments compile and
    // show up only on screen; menuStyleLabel() has the same order of text and image.
    static OutlineCircleLabelData iconCircleLabel(const QString& text, const QString& icon);
    static IconLabelData checkIconLabel(const QString& text, const QColor& color);
    static ImageLabelData menuStyleLabel(const QString& text, const QString& image, const QColor& color);
    static DescriptionTextFieldData placeholderTextField(const QString& placeholder,
            const QColor& outlineColor);
    // Title before placeholder, both QString, so a swap goes unnoticed by the compiler. For a
    // field without a title use placeholderTextField(), whose first argument is the placeholder.
    static DescriptionTextFieldData titledTextField(const QString& title, const QString& placeholder,
            const QColor& outlineColor);
    // Takes no outline colour, unlike the other two text field builders, so the caller cannot set
    // one through this call.
    static DescriptionTextFieldData disabledTitledTextField(const QString& title, const QString& placeholder);
};

// The presets for QML: `Presets.inputID`, `Presets.textButton(text)`. Every read returns a copy.
class PresetsQml : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Presets)
    QML_SINGLETON
    Q_PROPERTY(ravix::SpringAnimationData springAnimation READ springAnimation CONSTANT FINAL)
    Q_PROPERTY(ravix::DescriptionTextFieldData inputID READ inputID CONSTANT FINAL)
    Q_PROPERTY(ravix::DescriptionTextFieldData inputIDFocused READ inputIDFocused CONSTANT FINAL)
    Q_PROPERTY(ravix::DescriptionTextFieldData inputIDEmpty READ inputIDEmpty CONSTANT FINAL)
    Q_PROPERTY(ravix::DescriptionTextFieldData inputPassword READ inputPassword CONSTANT FINAL)
    Q_PROPERTY(ravix::DescriptionTextFieldData inputPasswordFocused READ inputPasswordFocused CONSTANT FINAL)
    Q_PROPERTY(ravix::DescriptionTextFieldData inputPasswordEmpty READ inputPasswordEmpty CONSTANT FINAL)
    Q_PROPERTY(ravix::SquareCheckboxData saveIDChecked READ saveIDChecked CONSTANT FINAL)
    Q_PROPERTY(ravix::SquareCheckboxData saveIDUnchecked READ saveIDUnchecked CONSTANT FINAL)
    Q_PROPERTY(ravix::SquareCheckboxData autoLoginChecked READ autoLoginChecked CONSTANT FINAL)
    Q_PROPERTY(ravix::SquareCheckboxData autoLoginUnchecked READ autoLoginUnchecked CONSTANT FINAL)
    Q_PROPERTY(ravix::SquareCheckboxData startupAutoRunChecked READ startupAutoRunChecked CONSTANT FINAL)
    Q_PROPERTY(ravix::SquareCheckboxData startupAutoRunUnchecked READ startupAutoRunUnchecked CONSTANT FINAL)
    Q_PROPERTY(ravix::OutlineBoxLabelData loginButton READ loginButton CONSTANT FINAL)
    Q_PROPERTY(ravix::OutlineBoxLabelData loginButtonPressed READ loginButtonPressed CONSTANT FINAL)
    Q_PROPERTY(ravix::OutlineBoxLabelData saveButton READ saveButton CONSTANT FINAL)
    Q_PROPERTY(ravix::OutlineBoxLabelData saveButtonPressed READ saveButtonPressed CONSTANT FINAL)
    Q_PROPERTY(ravix::OutlineBoxLabelData connectButton READ connectButton CONSTANT FINAL)
    Q_PROPERTY(ravix::OutlineBoxLabelData connectButtonPressed READ connectButtonPressed CONSTANT FINAL)
    Q_PROPERTY(ravix::OutlineBoxLabelData connectButtonDisabled READ connectButtonDisabled CONSTANT FINAL)
    Q_PROPERTY(ravix::OutlineBoxLabelData disconnectButton READ disconnectButton CONSTANT FINAL)
    Q_PROPERTY(ravix::OutlineBoxLabelData disconnectButtonPressed READ disconnectButtonPressed CONSTANT FINAL)
    Q_PROPERTY(
            ravix::OutlineBoxLabelData disconnectButtonDisabled READ disconnectButtonDisabled CONSTANT FINAL)
    Q_PROPERTY(ravix::OutlineBoxLabelData serviceApplyButton READ serviceApplyButton CONSTANT FINAL)
    Q_PROPERTY(ravix::OutlineBoxLabelData goToSystemButton READ goToSystemButton CONSTANT FINAL)
    Q_PROPERTY(ravix::OutlineBoxLabelData goToSystemButtonPressed READ goToSystemButtonPressed CONSTANT FINAL)
    Q_PROPERTY(ravix::OutlineCircleLabelData refreshButton READ refreshButton CONSTANT FINAL)
    Q_PROPERTY(ravix::OutlineCircleLabelData refreshButtonPressed READ refreshButtonPressed CONSTANT FINAL)
    Q_PROPERTY(ravix::OutlineCircleLabelData keyringRetryButton READ keyringRetryButton CONSTANT FINAL)
    Q_PROPERTY(ravix::OutlineCircleLabelData keyringRetryButtonPressed READ keyringRetryButtonPressed CONSTANT
                    FINAL)
    Q_PROPERTY(ravix::OutlineCircleLabelData vpnResetButton READ vpnResetButton CONSTANT FINAL)
    Q_PROPERTY(ravix::OutlineCircleLabelData vpnResetButtonPressed READ vpnResetButtonPressed CONSTANT FINAL)
    Q_PROPERTY(ravix::FillBoxLabelData findIDPWButton READ findIDPWButton CONSTANT FINAL)
    Q_PROPERTY(ravix::FillBoxLabelData findIDPWButtonPressed READ findIDPWButtonPressed CONSTANT FINAL)
    Q_PROPERTY(ravix::FillBoxLabelData signUpButton READ signUpButton CONSTANT FINAL)
    Q_PROPERTY(ravix::FillBoxLabelData signUpButtonPressed READ signUpButtonPressed CONSTANT FINAL)
    Q_PROPERTY(ravix::BoxDropDownData dropdownClosed READ dropdownClosed CONSTANT FINAL)
    Q_PROPERTY(ravix::BoxDropDownData dropdownOpen READ dropdownOpen CONSTANT FINAL)
    Q_PROPERTY(ravix::BoxDropdownListData dropdownList READ dropdownList CONSTANT FINAL)
    Q_PROPERTY(ravix::BoxDropdownItemData dropdownItem READ dropdownItem CONSTANT FINAL)
    Q_PROPERTY(ravix::BoxDropdownItemData dropdownItemHover READ dropdownItemHover CONSTANT FINAL)
    Q_PROPERTY(ravix::BoxDropdownItemData dropdownItemSelected READ dropdownItemSelected CONSTANT FINAL)
    Q_PROPERTY(ravix::BoxDropdownItemData dropdownItemSelectedHover READ dropdownItemSelectedHover CONSTANT
                    FINAL)
    Q_PROPERTY(ravix::ImageLabelData menuServiceEnable READ menuServiceEnable CONSTANT FINAL)
    Q_PROPERTY(ravix::ImageLabelData menuServiceDisable READ menuServiceDisable CONSTANT FINAL)
    Q_PROPERTY(ravix::ImageLabelData menuNoticeEnable READ menuNoticeEnable CONSTANT FINAL)
    Q_PROPERTY(ravix::ImageLabelData menuNoticeDisable READ menuNoticeDisable CONSTANT FINAL)
    Q_PROPERTY(ravix::ImageLabelData menuHomepageEnable READ menuHomepageEnable CONSTANT FINAL)
    Q_PROPERTY(ravix::ImageLabelData menuHomepageDisable READ menuHomepageDisable CONSTANT FINAL)
    Q_PROPERTY(ravix::ImageLabelData menuSettingEnable READ menuSettingEnable CONSTANT FINAL)
    Q_PROPERTY(ravix::ImageLabelData menuSettingDisable READ menuSettingDisable CONSTANT FINAL)
    Q_PROPERTY(ravix::ImageLabelData menuLogoutEnable READ menuLogoutEnable CONSTANT FINAL)
    Q_PROPERTY(ravix::ImageLabelData menuLogoutDisable READ menuLogoutDisable CONSTANT FINAL)
    Q_PROPERTY(ravix::BasicOnePopupData popupOneButton READ popupOneButton CONSTANT FINAL)
    Q_PROPERTY(ravix::BasicOnePopupData popupNoButton READ popupNoButton CONSTANT FINAL)
    Q_PROPERTY(ravix::BasicTwoPopupData popupTwoButton READ popupTwoButton CONSTANT FINAL)
    Q_PROPERTY(ravix::HeaderBottomSheetData bottomSheet READ bottomSheet CONSTANT FINAL)
    Q_PROPERTY(ravix::BasicBottomSheetItemData bottomSheetItem READ bottomSheetItem CONSTANT FINAL)
    Q_PROPERTY(ravix::BasicBottomSheetItemData bottomSheetItemSelected READ bottomSheetItemSelected CONSTANT
                    FINAL)

public:
    using QObject::QObject;

    // The getters are const members because a READ accessor is called on the singleton object,
    // which a static class cannot offer. They keep no state of their own. Since the properties are
    // CONSTANT, a QML binding is not run again on their account: it keeps the copy it got until
    // something else it depends on changes.
    SpringAnimationData springAnimation() const { return ComponentPresets::springAnimation(); }
    DescriptionTextFieldData inputID() const { return ComponentPresets::inputID(); }
    DescriptionTextFieldData inputIDFocused() const { return ComponentPresets::inputIDFocused(); }
    DescriptionTextFieldData inputIDEmpty() const { return ComponentPresets::inputIDEmpty(); }
    DescriptionTextFieldData inputPassword() const { return ComponentPresets::inputPassword(); }
    DescriptionTextFieldData inputPasswordFocused() const { return ComponentPresets::inputPasswordFocused(); }
    DescriptionTextFieldData inputPasswordEmpty() const { return ComponentPresets::inputPasswordEmpty(); }
    SquareCheckboxData saveIDChecked() const { return ComponentPresets::saveIDChecked(); }
    SquareCheckboxData saveIDUnchecked() const { return ComponentPresets::saveIDUnchecked(); }
    SquareCheckboxData autoLoginChecked() const { return ComponentPresets::autoLoginChecked(); }
    SquareCheckboxData autoLoginUnchecked() const { return ComponentPresets::autoLoginUnchecked(); }
    SquareCheckboxData startupAutoRunChecked() const { return ComponentPresets::startupAutoRunChecked(); }
    SquareCheckboxData startupAutoRunUnchecked() const { return ComponentPresets::startupAutoRunUnchecked(); }
    OutlineBoxLabelData loginButton() const { return ComponentPresets::loginButton(); }
    OutlineBoxLabelData loginButtonPressed() const { return ComponentPresets::loginButtonPressed(); }
    OutlineBoxLabelData saveButton() const { return ComponentPresets::saveButton(); }
    OutlineBoxLabelData saveButtonPressed() const { return ComponentPresets::saveButtonPressed(); }
    OutlineBoxLabelData connectButton() const { return ComponentPresets::connectButton(); }
    OutlineBoxLabelData connectButtonPressed() const { return ComponentPresets::connectButtonPressed(); }
    OutlineBoxLabelData connectButtonDisabled() const { return ComponentPresets::connectButtonDisabled(); }
    OutlineBoxLabelData disconnectButton() const { return ComponentPresets::disconnectButton(); }
    OutlineBoxLabelData disconnectButtonPressed() const
    {
        return ComponentPresets::disconnectButtonPressed();
    }
    OutlineBoxLabelData disconnectButtonDisabled() const
    {
        return ComponentPresets::disconnectButtonDisabled();
    }
    OutlineBoxLabelData serviceApplyButton() const { return ComponentPresets::serviceApplyButton(); }
    OutlineBoxLabelData goToSystemButton() const { return ComponentPresets::goToSystemButton(); }
    OutlineBoxLabelData goToSystemButtonPressed() const
    {
        return ComponentPresets::goToSystemButtonPressed();
    }
    OutlineCircleLabelData refreshButton() const { return ComponentPresets::refreshButton(); }
    OutlineCircleLabelData refreshButtonPressed() const { return ComponentPresets::refreshButtonPressed(); }
    OutlineCircleLabelData keyringRetryButton() const { return ComponentPresets::keyringRetryButton(); }
    OutlineCircleLabelData keyringRetryButtonPressed() const
    {
        return ComponentPresets::keyringRetryButtonPressed();
    }
    OutlineCircleLabelData vpnResetButton() const { return ComponentPresets::vpnResetButton(); }
    OutlineCircleLabelData vpnResetButtonPressed() const { return ComponentPresets::vpnResetButtonPressed(); }
    FillBoxLabelData findIDPWButton() const { return ComponentPresets::findIDPWButton(); }
    FillBoxLabelData findIDPWButtonPressed() const { return ComponentPresets::findIDPWButtonPressed(); }
    FillBoxLabelData signUpButton() const { return ComponentPresets::signUpButton(); }
    FillBoxLabelData signUpButtonPressed() const { return ComponentPresets::signUpButtonPressed(); }
    BoxDropDownData dropdownClosed() const { return ComponentPresets::dropdownClosed(); }
    BoxDropDownData dropdownOpen() const { return ComponentPresets::dropdownOpen(); }
    BoxDropdownListData dropdownList() const { return ComponentPresets::dropdownList(); }
    BoxDropdownItemData dropdownItem() const { return ComponentPresets::dropdownItem(); }
    BoxDropdownItemData dropdownItemHover() const { return ComponentPresets::dropdownItemHover(); }
    BoxDropdownItemData dropdownItemSelected() const { return ComponentPresets::dropdownItemSelected(); }
    BoxDropdownItemData dropdownItemSelectedHover() const
    {
        return ComponentPresets::dropdownItemSelectedHover();
    }
    ImageLabelData menuServiceEnable() const { return ComponentPresets::menuServiceEnable(); }
    ImageLabelData menuServiceDisable() const { return ComponentPresets::menuServiceDisable(); }
    ImageLabelData menuNoticeEnable() const { return ComponentPresets::menuNoticeEnable(); }
    ImageLabelData menuNoticeDisable() const { return ComponentPresets::menuNoticeDisable(); }
    ImageLabelData menuHomepageEnable() const { return ComponentPresets::menuHomepageEnable(); }
    ImageLabelData menuHomepageDisable() const { return ComponentPresets::menuHomepageDisable(); }
    ImageLabelData menuSettingEnable() const { return ComponentPresets::menuSettingEnable(); }
    ImageLabelData menuSettingDisable() const { return ComponentPresets::menuSettingDisable(); }
    ImageLabelData menuLogoutEnable() const { return ComponentPresets::menuLogoutEnable(); }
    ImageLabelData menuLogoutDisable() const { return ComponentPresets::menuLogoutDisable(); }
    // CONSTANT does not stop the getter from running, it only means that no change is signalled. A
    // later, separate read therefore gets a newly made popup, while an already evaluated binding
    // keeps its earlier copy.
    BasicOnePopupData popupOneButton() const { return ComponentPresets::popupOneButton(); }
    BasicOnePopupData popupNoButton() const { return ComponentPresets::popupNoButton(); }
    BasicTwoPopupData popupTwoButton() const { return ComponentPresets::popupTwoButton(); }
    HeaderBottomSheetData bottomSheet() const { return ComponentPresets::bottomSheet(); }
    BasicBottomSheetItemData bottomSheetItem() const { return ComponentPresets::bottomSheetItem(); }
    BasicBottomSheetItemData bottomSheetItemSelected() const
    {
        return ComponentPresets::bottomSheetItemSelected();
    }

    // Invokable and not a property because it needs an argument. The return type is written with
    // its namespace since moc records the name as spelled, and the type is known to the meta-type
    // system by its qualified name. A binding that calls this runs again when the text expression
    // it passes in changes.
    Q_INVOKABLE ravix::FillBoxLabelData textButton(const QString& text) const
    {
        return ComponentPresets::textButton(text);
    }
    Q_INVOKABLE ravix::FillBoxLabelData accentTextButton(const QString& text) const
    {
        return ComponentPresets::accentTextButton(text);
    }
};

} // namespace ravix

// Has to stand outside the namespace, after the complete struct, because the macro specialises a
// global Qt template. It lets the spring be stored in a QVariant.
Q_DECLARE_METATYPE(ravix::SpringAnimationData)
