/*
 * Builds popup values and answers what a dialog shows and runs. A factory fixes the kind and
 * stores that kind's payload; from then on the kind decides everything, through the switches in
 * buttonStyle(), messageKey() and titleKey(). The button getters and press() all go through
 * buttonStyle(), so the row that is drawn and the callback that runs cannot disagree. Each of the
 * three switches has a default, so a new kind that is left out still compiles and gets an OK
 * button that runs nothing, with no message and no title.
 */
#include "RAVIX/core/Popup/PopupType.h"

#include "Design/assets/Localization.h"

namespace ravix {

namespace {

// Nothing is cached here, so a label follows what Localization answers at the time of the call.
QString localized(const char* key)
{
    return Localization::localized(QString::fromLatin1(key));
}

} // namespace

// The kind is not checked against the payload: a callback stored for a kind that buttonStyle()
// does not pair with m_callback would never run.
PopupType PopupType::withCallback(Kind kind, Callback callback)
{
    PopupType popup(kind);
    popup.m_callback = std::move(callback);
    return popup;
}

// The counterpart for two-button rows; m_choice reaches a button only for duplicateConnect, reset
// and logout.
PopupType PopupType::withChoice(Kind kind, ChoiceCallback callback)
{
    PopupType popup(kind);
    popup.m_choice = std::move(callback);
    return popup;
}

PopupType PopupType::connect(Callback callback)
{
    return withCallback(Kind::connect, std::move(callback));
}

PopupType PopupType::endConnect(Callback callback)
{
    return withCallback(Kind::endConnect, std::move(callback));
}

PopupType PopupType::duplicateConnect(QString subID, ChoiceCallback callback)
{
    PopupType popup = withChoice(Kind::duplicateConnect, std::move(callback));
    popup.m_subID = std::move(subID);
    return popup;
}

PopupType PopupType::reset(ChoiceCallback callback)
{
    return withChoice(Kind::reset, std::move(callback));
}

PopupType PopupType::resetFail(Callback callback)
{
    return withCallback(Kind::resetFail, std::move(callback));
}

PopupType PopupType::logout(ChoiceCallback callback)
{
    return withChoice(Kind::logout, std::move(callback));
}

// The popup keeps no selected row of its own: reads and writes go through these two functions, so
// whatever they refer to must outlive every copy of the popup.
PopupType PopupType::bottomSheet(IndexGetter index, IndexSetter setIndex, QStringList list)
{
    PopupType popup(Kind::bottomSheet);
    popup.m_getIndex = std::move(index);
    popup.m_setIndex = std::move(setIndex);
    popup.m_list = std::move(list);
    return popup;
}

PopupType PopupType::pendingPayment(Callback callback)
{
    return withCallback(Kind::pendingPayment, std::move(callback));
}

PopupType PopupType::reciept(QString url)
{
    PopupType popup(Kind::reciept);
    popup.m_url = std::move(url);
    return popup;
}

PopupType PopupType::update(Callback callback)
{
    return withCallback(Kind::update, std::move(callback));
}

// The one kind whose message key comes from the caller; messageKey() hands it back unchanged.
PopupType PopupType::updateResult(QString messageKey, QString detail, Callback callback)
{
    PopupType popup = withCallback(Kind::updateResult, std::move(callback));
    popup.m_messageKey = std::move(messageKey);
    popup.m_detail = std::move(detail);
    return popup;
}

// The address goes into m_detail, not m_url, so it serves as the line under the message and url()
// stays empty for this kind.
PopupType PopupType::noBrowser(QString url)
{
    PopupType popup(Kind::noBrowser);
    popup.m_detail = std::move(url);
    return popup;
}

// Buttons still follow the kind: plain(Kind::logout) has Cancel and OK, but press() finds no
// callback and does nothing.
PopupType PopupType::plain(Kind kind)
{
    return PopupType(kind);
}

// The braces below fill PopupButtonStyle by position: kind, text, left, right, callback, choice.
// Reordering its fields would swap the labels.
PopupButtonStyle PopupType::buttonStyle() const
{
    using Row = PopupButtonStyle::Kind;
    switch (m_kind) {
    // The only single button labelled Cancel; pressing it runs m_callback just as an OK would.
    case Kind::connect:
        return {Row::one, localized("Cancel"), {}, {}, m_callback, {}};
    case Kind::endConnect:
    case Kind::resetFail:
    case Kind::pendingPayment:
    case Kind::update:
    case Kind::updateResult:
        return {Row::one, localized("OK"), {}, {}, m_callback, {}};
    case Kind::duplicateConnect:
    case Kind::reset:
    case Kind::logout:
        return {Row::two, {}, localized("Cancel"), localized("OK"), {}, m_choice};
    // Without a button, press() has nothing to run for these kinds.
    case Kind::bottomSheet:
    case Kind::reciept:
    case Kind::indicator:
    case Kind::disconnect:
    case Kind::resetting:
        return {Row::none, {}, {}, {}, {}, {}};
    // Purely informative kinds such as networkError or saveSetting: OK runs nothing, even if a
    // callback was stored.
    default:
        return {Row::one, localized("OK"), {}, {}, {}, {}};
    }
}

// Turns the row into a number for QML. Like the text getters, it builds the whole style on each
// call, label lookups included.
int PopupType::buttonRow() const
{
    switch (buttonStyle().kind) {
    case PopupButtonStyle::Kind::one:
        return 1;
    case PopupButtonStyle::Kind::two:
        return 2;
    case PopupButtonStyle::Kind::none:
        break;
    }
    return 0;
}

QString PopupType::buttonText() const
{
    return buttonStyle().text;
}

QString PopupType::leftText() const
{
    return buttonStyle().left;
}

QString PopupType::rightText() const
{
    return buttonStyle().right;
}

QString PopupType::messageKey() const
{
    switch (m_kind) {
    case Kind::connect:
        return QStringLiteral("Popup_Connect");
    case Kind::disconnect:
        return QStringLiteral("Popup_Disconnect");
    case Kind::failConnect:
        return QStringLiteral("Popup_Fail_Connect");
    case Kind::endConnect:
        return QStringLiteral("Popup_End_Connect");
    case Kind::failReconnect:
        return QStringLiteral("Popup_Fail_Reconnect");
    case Kind::duplicateConnect:
        return QStringLiteral("Popup_Duplicate_Connect");
    case Kind::reset:
        return QStringLiteral("Popup_VPN_Reset");
    case Kind::resetComplete:
        return QStringLiteral("Popup_VPN_Reset_Complete");
    case Kind::resetFail:
        return QStringLiteral("Popup_Reset_Fail");
    case Kind::logout:
        return QStringLiteral("Popup_Logout");
    case Kind::networkError:
        return QStringLiteral("Popup_Network_Error");
    case Kind::cancelPayment:
        return QStringLiteral("Popup_Payment_Cancel");
    case Kind::pendingPayment:
        return QStringLiteral("Popup_Payment_Pending");
    case Kind::serviceLimit:
        return QStringLiteral("Popup_Service_Limit");
    case Kind::failFindUserInfo:
        return QStringLiteral("Popup_Not_Exist_User_Info");
    case Kind::update:
        return QStringLiteral("Popup_Update");
    case Kind::saveSetting:
        return QStringLiteral("Popup_Save_Setting");
    case Kind::shortcutFail:
        return QStringLiteral("Popup_Shortcut_Fail");
    case Kind::launchSysex:
        return QStringLiteral("Popup_Sysex_Enable");
    case Kind::saveSettingFail:
        return QStringLiteral("Popup_Save_Setting_Fail");
    case Kind::saveSettingMemory:
        return QStringLiteral("Popup_Save_Setting_Memory");
    case Kind::keychainSaveFail:
        return QStringLiteral("Popup_Keychain_Save_Fail");
    case Kind::refusedProfile:
        return QStringLiteral("Popup_Refused_Profile");
    case Kind::vpnServerBusy:
        return QStringLiteral("Popup_VPN_Server_Busy");
    case Kind::certificateError:
        return QStringLiteral("Popup_Certificate_Error");
    case Kind::answerTooLarge:
        return QStringLiteral("Popup_Answer_Too_Large");
    case Kind::answerUnreadable:
        return QStringLiteral("Popup_Answer_Unreadable");
    case Kind::serviceNotRunning:
        return QStringLiteral("Popup_Service_Not_Running");
    case Kind::serverDown:
        return QStringLiteral("Popup_Server_Down");
    case Kind::noBrowser:
        return QStringLiteral("Popup_No_Browser");
    case Kind::resetting:
        return QStringLiteral("Popup_VPN_Resetting");
    case Kind::updateResult:
        return m_messageKey;
    // Reached by indicator, bottomSheet, reciept and noReceipt.
    default:
        return {};
    }
}

// Titles go by topic, so kinds share keys: the five kinds of failed backend request all give
// "Network_Error".
QString PopupType::titleKey() const
{
    switch (m_kind) {
    case Kind::endConnect:
    case Kind::failConnect:
    case Kind::refusedProfile:
    case Kind::vpnServerBusy:
        return QStringLiteral("Disconnect");
    case Kind::duplicateConnect:
        return QStringLiteral("Duplicate_Connect");
    case Kind::reset:
    case Kind::resetFail:
    case Kind::resetComplete:
        return QStringLiteral("VPN_Reset");
    case Kind::logout:
        return QStringLiteral("Logout");
    case Kind::update:
    case Kind::updateResult:
        return QStringLiteral("Update_Info");
    case Kind::networkError:
    case Kind::certificateError:
    case Kind::answerTooLarge:
    case Kind::answerUnreadable:
    case Kind::serverDown:
        return QStringLiteral("Network_Error");
    case Kind::cancelPayment:
        return QStringLiteral("Payment_Cancel");
    case Kind::serviceLimit:
        return QStringLiteral("Payment_Pending");
    case Kind::failFindUserInfo:
        return QStringLiteral("Find_ID_PW");
    case Kind::saveSetting:
    case Kind::saveSettingFail:
    case Kind::saveSettingMemory:
    case Kind::keychainSaveFail:
        return QStringLiteral("Save_Complete");
    case Kind::shortcutFail:
        return QStringLiteral("Shortcut_Setting");
    case Kind::launchSysex:
    case Kind::serviceNotRunning:
        return QStringLiteral("Network_Extension");
    default:
        return {}; // pendingPayment's key is the empty key, the other cases have none
    }
}

// No getter, as in any popup not made by bottomSheet(), reads as no selection.
std::optional<int> PopupType::selectedIndex() const
{
    return m_getIndex ? m_getIndex() : std::nullopt;
}

// An invalid QVariant becomes undefined in QML. The test is on the optional, so row 0 comes
// through as 0 and not as undefined.
QVariant PopupType::selectedIndexVariant() const
{
    const auto index = selectedIndex();
    return index ? QVariant(*index) : QVariant();
}

// Can be const because the popup itself does not change; the setter passes the row, or nullopt, to
// its owner.
void PopupType::setSelectedIndex(std::optional<int> index) const
{
    if (m_setIndex)
        m_setIndex(index);
}

// The style is a local copy with its own callback, so the function being run stays alive even if
// it replaces or destroys this popup.
void PopupType::press(bool right) const
{
    const PopupButtonStyle style = buttonStyle();
    switch (style.kind) {
    case PopupButtonStyle::Kind::one:
        // Calling an empty std::function throws std::bad_function_call, hence the test here and
        // for the choice.
        if (style.callback)
            style.callback();
        break;
    case PopupButtonStyle::Kind::two:
        if (style.choice)
            style.choice(right);
        break;
    case PopupButtonStyle::Kind::none:
        break;
    }
}

} // namespace ravix
