#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariant>

#include <optional>
#include <string>

#include "RAVIX/core/Navigation/NavigationValues.h"
#include "RAVIX/core/Popup/PopupType.h"
#include "api_client/TokenStorage.h"
#include "platform/log/Log.h"

namespace ravix {

class APIManager;
class CoreDataManager;
class KeyChainManager;
class NavigationManager;

// The application state the whole window depends on: the root screen, the one popup, the main frame's
// tab and side menu, the logged-in member and the two shortcut keys. Also the API client's token
// store, so every refresh token the client receives reaches the keychain. Main thread only.
class AppManager : public QObject, public TokenStorage
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool isRootPopup READ isRootPopup WRITE setIsRootPopup NOTIFY isRootPopupChanged FINAL)
    Q_PROPERTY(QVariant rootPopup READ rootPopupVariant NOTIFY rootPopupChanged FINAL)
    Q_PROPERTY(
            ravix::Screens::RootStatus rootView READ rootView WRITE setRootView NOTIFY rootViewChanged FINAL)
    Q_PROPERTY(
            ravix::Screens::Tab currentTab READ currentTab WRITE setCurrentTab NOTIFY currentTabChanged FINAL)
    Q_PROPERTY(bool isShowSideMenu READ isShowSideMenu WRITE setIsShowSideMenu NOTIFY isShowSideMenuChanged
                    FINAL)
    Q_PROPERTY(bool isShowScrollUp READ isShowScrollUp WRITE setIsShowScrollUp NOTIFY isShowScrollUpChanged
                    FINAL)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY usernameChanged FINAL)
    Q_PROPERTY(QString userMemberType READ userMemberType WRITE setUserMemberType NOTIFY userMemberTypeChanged
                    FINAL)
    // One lower-case key, or empty for none.
    Q_PROPERTY(QString connectShortcut READ connectShortcut WRITE setConnectShortcut NOTIFY
                    connectShortcutChanged FINAL)
    Q_PROPERTY(QString disconnectShortcut READ disconnectShortcut WRITE setDisconnectShortcut NOTIFY
                    disconnectShortcutChanged FINAL)

public:
    // The instance of the installed AppServices, for QML.
    static AppManager* create(QQmlEngine* engine, QJSEngine* script);

    // Reads the stored shortcuts and member ID.
    AppManager(KeyChainManager& keychain, CoreDataManager& data, APIManager& api,
            NavigationManager& navigation, QObject* parent = nullptr);

    // Opens `popup`, or closes the open one for none; a new popup replaces the open one.
    void showPopup(const std::optional<PopupType>& popup);
    // The keyring refused the login's token: its popup, once a run (a locked keyring refuses every save).
    void tellKeychainSaveFail();
    const std::optional<PopupType>& rootPopup() const { return m_rootPopup; }
    QVariant rootPopupVariant() const;

    // A button of the open popup was pressed: the popup is dismissed (isRootPopup false) and then the
    // case's callback runs with the choice (`right`: the right button of a two-button row).
    Q_INVOKABLE void popupButtonPressed(bool right);
    // The selection sheet of a bottomSheet popup chose `index` (-1: none).
    Q_INVOKABLE void popupIndexSelected(int index);

    // Logs the member out on this machine: back to the login screen with an empty navigation stack,
    // the refresh token, the sealed token file and the token key deleted, the API client's tokens
    // cleared, the stored member kept only when "save ID" is on. Sends nothing to the backend and
    // does not disconnect the VPN.
    Q_INVOKABLE void logout();

    // TokenStorage.
    void saveToken(std::optional<std::string> token) override; // an absent token is ignored
    std::optional<std::string> readToken() override;

    bool isRootPopup() const { return m_isRootPopup; }
    void setIsRootPopup(bool value);
    RootStatus rootView() const { return m_rootView; }
    void setRootView(RootStatus value);
    Tab currentTab() const { return m_currentTab; }
    void setCurrentTab(Tab value);
    bool isShowSideMenu() const { return m_isShowSideMenu; }
    void setIsShowSideMenu(bool value);
    bool isShowScrollUp() const { return m_isShowScrollUp; }
    void setIsShowScrollUp(bool value);
    QString username() const { return m_username; }
    void setUsername(const QString& value);
    QString userMemberType() const { return m_userMemberType; }
    void setUserMemberType(const QString& value);
    QString connectShortcut() const { return m_connectShortcut; }
    void setConnectShortcut(const QString& value);
    QString disconnectShortcut() const { return m_disconnectShortcut; }
    void setDisconnectShortcut(const QString& value);

    KeyChainManager& keychainManager() const { return m_keychain; }
    CoreDataManager& dataManager() const { return m_data; }
    APIManager& apiManager() const { return m_api; }
    NavigationManager& navigation() const { return m_navigation; }

signals:
    void isRootPopupChanged();
    void rootPopupChanged();
    void rootViewChanged();
    void currentTabChanged();
    void isShowSideMenuChanged();
    void isShowScrollUpChanged();
    void usernameChanged();
    void userMemberTypeChanged();
    void connectShortcutChanged();
    void disconnectShortcutChanged();

private:
    // What the store keeps (the shortcuts, the member), where this run has set none of it yet.
    void takeStored();

    KeyChainManager& m_keychain;
    CoreDataManager& m_data;
    APIManager& m_api;
    NavigationManager& m_navigation;
    platform::Logger m_logger{"RAVIX", "AppManager"};

    bool m_isRootPopup = false;
    std::optional<PopupType> m_rootPopup;
    RootStatus m_rootView = RootStatus::splash;
    Tab m_currentTab = Tab::connect;
    bool m_isShowSideMenu = false;
    bool m_isShowScrollUp = false;
    QString m_username;
    QString m_userMemberType;
    QString m_connectShortcut;
    QString m_disconnectShortcut;
    bool m_isKeychainSaveFailTold = false; // once a run: a locked keyring refuses every token save alike
};

} // namespace ravix
