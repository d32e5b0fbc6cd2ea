#pragma once

#include <QMetaType>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

namespace ravix {

// The cases of the popup catalogue, in its order; also for QML (`PopupKind.Kind.logout`).
namespace PopupKind {
Q_NAMESPACE
QML_ELEMENT

enum class Kind {
    connect,
    indicator,
    disconnect,
    failConnect,
    endConnect,
    failReconnect,
    duplicateConnect,
    reset,
    resetComplete,
    resetFail,
    logout,
    bottomSheet,
    networkError,
    cancelPayment,
    pendingPayment,
    reciept,
    serviceLimit,
    noReceipt,
    failFindUserInfo,
    update,
    saveSetting,
    shortcutFail,
    launchSysex,
    saveSettingFail, // a setting could not be stored
    updateResult,
    saveSettingMemory, // saved, but only in memory: gone when the application ends
    keychainSaveFail,  // the keyring refused the login's token: the next start asks for a login
    refusedProfile,    // the connection failed: the provider refused the backend's profile
    certificateError,  // a backend request failed: the backend's certificate is not trusted
    resetting,         // the VPN reset runs: the loading animation above its text, in a card without buttons
    answerTooLarge,    // a backend request failed: its answer was larger than the client takes
    answerUnreadable,  // a backend request failed: its answer was not the backend's (no JSON, or no record)
    serviceNotRunning, // an OpenVPN connection cannot start: ravix-netd does not run
    serverDown,        // a backend request failed: the backend's host refused it (the member's network works)
    noBrowser,         // a web page could not be opened: no browser is set; the address is the detail
    vpnServerBusy,     // the connection failed: the VPN server stayed busy through its pauses
};
Q_ENUM_NS(Kind)

} // namespace PopupKind

// A dialog's button row: one button, two buttons (left and right) or none.
struct PopupButtonStyle
{
    enum class Kind { one, two, none };

    Kind kind = Kind::none;
    QString text;                     // one: the button's label (localised)
    QString left;                     // two: the left label (localised)
    QString right;                    // two: the right label (localised)
    std::function<void()> callback;   // one: runs after the dialog is dismissed; may be empty
    std::function<void(bool)> choice; // two: false for the left button, true for the right; may be empty
};

// One dialog of the window's catalogue, with its payload. Raised through AppManager::showPopup() or as
// the object of "Push_Popup"; the root screen draws the current one. Callbacks belong to the value and
// live as long as it (copies share what the callbacks captured). Also a QML value: the renderer reads
// the case, the button labels and the message key.
class PopupType
{
    Q_GADGET
    QML_VALUE_TYPE(popupType)
    Q_PROPERTY(ravix::PopupKind::Kind kind READ kind CONSTANT FINAL)
    Q_PROPERTY(int buttonRow READ buttonRow CONSTANT FINAL) // 1, 2, or 0 for none
    Q_PROPERTY(QString buttonText READ buttonText CONSTANT FINAL)
    Q_PROPERTY(QString leftText READ leftText CONSTANT FINAL)
    Q_PROPERTY(QString rightText READ rightText CONSTANT FINAL)
    Q_PROPERTY(QString messageKey READ messageKey CONSTANT FINAL)
    Q_PROPERTY(QString titleKey READ titleKey CONSTANT FINAL)
    Q_PROPERTY(QString subID READ subID CONSTANT FINAL)
    Q_PROPERTY(QStringList list READ list CONSTANT FINAL)
    Q_PROPERTY(QString url READ url CONSTANT FINAL)
    // updateResult and noBrowser: a line under the message, or empty
    Q_PROPERTY(QString detail READ detail CONSTANT FINAL)
    Q_PROPERTY(QVariant selectedIndex READ selectedIndexVariant CONSTANT
                    FINAL) // bottomSheet: a row, or undefined

public:
    using Kind = PopupKind::Kind;

    using Callback = std::function<void()>;
    using ChoiceCallback = std::function<void(bool)>;
    // The selection sheet's two-way binding to the selected row.
    using IndexGetter = std::function<std::optional<int>()>;
    using IndexSetter = std::function<void(std::optional<int>)>;

    PopupType() = default; // indicator

    // Cases with a payload.
    static PopupType connect(Callback callback);
    static PopupType endConnect(Callback callback);
    static PopupType duplicateConnect(QString subID, ChoiceCallback callback);
    static PopupType reset(ChoiceCallback callback);
    static PopupType resetFail(Callback callback);
    static PopupType logout(ChoiceCallback callback);
    static PopupType bottomSheet(IndexGetter index, IndexSetter setIndex, QStringList list);
    static PopupType pendingPayment(Callback callback);
    static PopupType reciept(QString url);
    static PopupType update(Callback callback);
    // How an update check ended: the message's localisation key, a line of detail shown as it stands
    // (may be empty), and what OK runs.
    static PopupType updateResult(QString messageKey, QString detail, Callback callback);
    static PopupType noBrowser(QString url); // the address, for the member to open in a browser
    // Every case, without payload (callbacks empty, texts empty).
    static PopupType plain(Kind kind);

    Kind kind() const { return m_kind; }

    // The button row; its labels are the localised "Cancel" and "OK" of the moment it is built.
    PopupButtonStyle buttonStyle() const;
    int buttonRow() const;
    QString buttonText() const;
    QString leftText() const;
    QString rightText() const;

    // The localisation key of the message the card shows; empty for the cases without one.
    QString messageKey() const;
    // The case's title key (looked up, never shown: cards have no title line).
    QString titleKey() const;

    QString subID() const { return m_subID; }
    QStringList list() const { return m_list; }
    QString url() const { return m_url; }
    QString detail() const { return m_detail; }
    std::optional<int> selectedIndex() const;
    QVariant selectedIndexVariant() const;
    void setSelectedIndex(std::optional<int> index) const;

    // Runs the case's callback with the button pressed (`right`: the right button of a two-button row;
    // ignored for one button). Does nothing for a row without a callback.
    void press(bool right) const;

private:
    explicit PopupType(Kind kind)
        : m_kind(kind)
    {
    }
    static PopupType withCallback(Kind kind, Callback callback);
    static PopupType withChoice(Kind kind, ChoiceCallback callback);

    Kind m_kind = Kind::indicator;
    Callback m_callback;
    ChoiceCallback m_choice;
    IndexGetter m_getIndex;
    IndexSetter m_setIndex;
    QString m_subID;
    QStringList m_list;
    QString m_url;
    QString m_messageKey;
    QString m_detail;
};

} // namespace ravix

Q_DECLARE_METATYPE(ravix::PopupType)
