#pragma once

#include <QPointF>
#include <QQmlEngine>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

#include "RAVIX/core/Common/ViewModel.h"
#include "platform/desktop/LoginItem.h"

namespace ravix {

// Screen model of the settings: the screen's working copy of save ID, auto-login, start at login and the
// two shortcut keys, their Save, the two shortcut lists and the VPN reset. Nothing is stored before Save;
// after it the check boxes show what was really stored.
class SettingViewModel : public ravix::ViewModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isAutoLogin READ isAutoLogin WRITE setIsAutoLogin NOTIFY isAutoLoginChanged FINAL)
    Q_PROPERTY(QStringList keyList READ keyList CONSTANT FINAL)
    Q_PROPERTY(QRectF connectDropdownRect READ connectDropdownRect WRITE setConnectDropdownRect NOTIFY
                    connectDropdownRectChanged FINAL)
    Q_PROPERTY(QRectF disconnectDropdownRect READ disconnectDropdownRect WRITE setDisconnectDropdownRect
                    NOTIFY disconnectDropdownRectChanged FINAL)
    Q_PROPERTY(bool isShowConnectList READ isShowConnectList WRITE setIsShowConnectList NOTIFY
                    isShowConnectListChanged FINAL)
    Q_PROPERTY(int indexConnect READ indexConnect WRITE setIndexConnect NOTIFY indexConnectChanged
                    FINAL) // 0: none
    Q_PROPERTY(bool isShowDisconnectList READ isShowDisconnectList WRITE setIsShowDisconnectList NOTIFY
                    isShowDisconnectListChanged FINAL)
    Q_PROPERTY(int indexDisconnect READ indexDisconnect WRITE setIndexDisconnect NOTIFY indexDisconnectChanged
                    FINAL)
    Q_PROPERTY(bool isSaveID READ isSaveID WRITE setIsSaveID NOTIFY isSaveIDChanged FINAL)
    Q_PROPERTY(bool isCheckStartup READ isCheckStartup WRITE setIsCheckStartup NOTIFY isCheckStartupChanged
                    FINAL)
    Q_PROPERTY(QString versionText READ versionText CONSTANT FINAL) // "ver " and the application's version

public:
    static constexpr char kLoginItemSuffix[] = ".LaunchAgents";
    static constexpr qreal kListHeight = 152;   // greatest height of a shortcut list
    static constexpr qreal kListGap = 42;       // from a list's bottom edge to its drop-down's bottom edge
    static constexpr qreal kListMinHeight = 80; // a list is not shortened below two rows to fit above

    explicit SettingViewModel(QObject* parent = nullptr);
    explicit SettingViewModel(AppServices& services, QObject* parent = nullptr);

    // Save: the two shortcuts (refused when both name the same key), start at login, save ID and
    // auto-login; then one popup: saveSettingFail when any of them could not be stored, else
    // shortcutFail for the same key twice, else saveSettingMemory when the store does not outlive this
    // run, else saveSetting. The screen keeps the member's choices either way.
    Q_INVOKABLE void saveSetting();

    struct Shortcuts
    {
        std::optional<QString> connect; // the entry's text; nothing for no shortcut
        std::optional<QString> disconnect;
        bool stored = true; // both written to the database
    };
    // Stores the two choices; nothing (and nothing stored) when both choose the same key.
    std::optional<Shortcuts> saveShortcuts();

    // Registers the login item when isCheckStartup is on, else unregisters it. False when that failed.
    bool toggleLoginItem();
    bool isLoginItemEnabled() const;
    // The application's login item: the bundle identifier followed by ".LaunchAgents", starting this program.
    static platform::LoginItem loginItem();

    // The drop-down buttons: each opens its own list (a second press closes it) and closes the other.
    Q_INVOKABLE void toggleConnectList();
    Q_INVOKABLE void toggleDisconnectList();
    Q_INVOKABLE void closeLists();
    // A row of a list was chosen: the index changes and the list closes.
    Q_INVOKABLE void selectConnect(int index);
    Q_INVOKABLE void selectDisconnect(int index);
    // The greatest height of a shortcut list: 152, or less when the room above its drop-down is smaller,
    // so that the list ends above the drop-down instead of covering it (two rows at least).
    Q_INVOKABLE static qreal listHeight(const QRectF& dropdown);
    // Where a shortcut list of `list` size goes in the settings area: left-aligned with its drop-down,
    // its bottom 42 points above the drop-down's bottom edge; always inside `area`, also before the
    // drop-down's frame is known.
    Q_INVOKABLE static QPointF listPosition(const QRectF& dropdown, const QSizeF& list, const QSizeF& area);

    // The reset button: the reset popup; "OK" starts the reset, which runs on when the screen goes away.
    Q_INVOKABLE void askReset();
    // Removes every tunnel profile of both kinds, tells the backend the dynamic-IP service's end when one
    // was in use, and raises resetComplete, or resetFail whose button opens the desktop's network
    // settings; deactivates the tunnel provider in both cases. Touches only the process-wide objects.
    static QCoro::Task<> resetVPN(AppServices& services);
    // The desktop's network settings; false when none is installed.
    static bool openSystemSettings();

    QStringList keyList() const { return m_keyList; }
    bool isAutoLogin() const { return m_isAutoLogin; }
    void setIsAutoLogin(bool value);
    QRectF connectDropdownRect() const { return m_connectDropdownRect; }
    void setConnectDropdownRect(const QRectF& value);
    QRectF disconnectDropdownRect() const { return m_disconnectDropdownRect; }
    void setDisconnectDropdownRect(const QRectF& value);
    bool isShowConnectList() const { return m_isShowConnectList; }
    void setIsShowConnectList(bool value);
    int indexConnect() const { return m_indexConnect; }
    void setIndexConnect(int value); // closes the connect list
    bool isShowDisconnectList() const { return m_isShowDisconnectList; }
    void setIsShowDisconnectList(bool value);
    int indexDisconnect() const { return m_indexDisconnect; }
    void setIndexDisconnect(int value); // closes the disconnect list
    bool isSaveID() const { return m_isSaveID; }
    void setIsSaveID(bool value);
    bool isCheckStartup() const { return m_isCheckStartup; }
    void setIsCheckStartup(bool value);
    QString versionText() const;

signals:
    void isAutoLoginChanged();
    void connectDropdownRectChanged();
    void disconnectDropdownRectChanged();
    void isShowConnectListChanged();
    void indexConnectChanged();
    void isShowDisconnectListChanged();
    void indexDisconnectChanged();
    void isSaveIDChanged();
    void isCheckStartupChanged();

private:
    int indexOf(const std::optional<std::string>& stored) const;
    std::optional<QString> entry(int index) const; // nothing for index 0 and outside the list
    // Shows what the store keeps; false (and the defaults) while it is not known.
    bool readStored();

    QStringList m_keyList;
    bool m_isAutoLogin = false;
    QRectF m_connectDropdownRect;
    QRectF m_disconnectDropdownRect;
    bool m_isShowConnectList = false;
    int m_indexConnect = 0;
    bool m_isShowDisconnectList = false;
    int m_indexDisconnect = 0;
    bool m_isSaveID = false;
    bool m_isCheckStartup = false;
    // The screen shows what the store keeps: a store another program held at the start is read once
    // free, into the choices the member has not made by then; Save writes nothing before.
    enum EditedField : unsigned {
        editedAutoLogin = 1,
        editedConnect = 2,
        editedDisconnect = 4,
        editedSaveID = 8
    };
    bool m_storedRead = false;
    unsigned m_edited = 0; // EditedField bits
};

} // namespace ravix
