/*
 * Holds the state the user interface shares (root view, tab, side menu, popup, user name,
 * shortcuts) and announces changes through signals. Shortcuts and user name come from the local
 * store, at construction if it is open and otherwise when it reports that it opened or was freed.
 * Tokens are not kept here: saving and reading them goes straight to the keychain manager.
 * logout() brings the parts together, resetting the views and erasing the credentials in the
 * keychain, the API client and, depending on the settings, the stored users.
 */
#include "RAVIX/core/State/AppManager.h"

#include <QJSEngine>

#include <utility>

#include "RAVIX/core/Common/AppServices.h"
#include "RAVIX/core/Storage/CoreDataManager.h"
#include "RAVIX/core/Storage/KeyChainManager.h"
#include "RAVIX/core/Navigation/NavigationManager.h"
#include "Utility/Utility.h"
#include "api_client/APIManager.h"

namespace ravix {

// Hands QML the manager that AppServices already refers to instead of making a second one, so
// AppServices must be installed before QML first asks for it.
AppManager* AppManager::create(QQmlEngine*, QJSEngine*)
{
    AppManager* instance = &AppServices::shared().manager;
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership); // the process owns it, not QML
    return instance;
}

namespace {

// A missing key and one that keyEquivalent() does not know both become an empty string, which
// takeStored() reads as "not set".
QString storedShortcutKey(const std::optional<std::string>& stored)
{
    if (!stored)
        return {};
    return Utility::keyEquivalent(QString::fromStdString(*stored)).value_or(QString());
}

} // namespace

AppManager::AppManager(KeyChainManager& keychain, CoreDataManager& data, APIManager& api,
        NavigationManager& navigation, QObject* parent)
    : QObject(parent)
    , m_keychain(keychain)
    , m_data(data)
    , m_api(api)
    , m_navigation(navigation)
{
    // The members are assigned directly here, without the setters: nothing can be connected to
    // this object's signals yet.
    if (m_data.isOpen()) {
        if (const auto setting = m_data.fetchSetting()) {
            m_connectShortcut = storedShortcutKey(setting->shortcutConnect);
            m_disconnectShortcut = storedShortcutKey(setting->shortcutDisconnect);
        }
        m_username = QString::fromStdString(m_data.fetchUserID().value_or(std::string()));
    } else {
        // A store opened later (after the window's first frame): what it keeps arrives then.
        connect(&m_data, &CoreDataManager::storeOpened, this, &AppManager::takeStored,
                Qt::SingleShotConnection);
    }
    // A store another program held at the start: what it keeps arrives now, unless this run set it.
    connect(&m_data, &CoreDataManager::freed, this, &AppManager::takeStored);
    // A login the keyring would not keep must not look kept: the member hears of it.
    connect(&m_keychain, &KeyChainManager::writeFailed, this, [this](const QString& itemName) {
        // Failed writes of other keychain items raise no popup.
        if (itemName == m_keychain.tokenItemName())
            tellKeychainSaveFail();
    });
}

// May run more than once, on storeOpened and again on freed, so it fills only what is still empty
// and leaves values set in the meantime alone.
void AppManager::takeStored()
{
    const auto setting = m_data.fetchSetting();
    // The two shortcuts count as a pair: if either is already set, neither is taken from the
    // store. The user name below is decided on its own.
    if (setting && m_connectShortcut.isEmpty() && m_disconnectShortcut.isEmpty()) {
        setConnectShortcut(storedShortcutKey(setting->shortcutConnect));
        setDisconnectShortcut(storedShortcutKey(setting->shortcutDisconnect));
    }
    if (m_username.isEmpty())
        setUsername(QString::fromStdString(m_data.fetchUserID().value_or(std::string())));
}

QVariant AppManager::rootPopupVariant() const
{
    return m_rootPopup ? QVariant::fromValue(*m_rootPopup) : QVariant();
}

void AppManager::tellKeychainSaveFail()
{
    // exchange() returns the old flag: false the first time, which shows the popup, and true after
    // that, so repeated failures do not raise it again.
    if (!std::exchange(m_isKeychainSaveFailTold, true))
        showPopup(PopupType::plain(PopupType::Kind::keychainSaveFail));
}

// Without a value this closes the popup and clears its content. rootPopupChanged is emitted even
// when a popup was already up, because then the flag does not change and only this signal
// announces the new content.
void AppManager::showPopup(const std::optional<PopupType>& popup)
{
    setIsRootPopup(popup.has_value());
    m_rootPopup = popup;
    emit rootPopupChanged();
    setIsShowScrollUp(false);
}

void AppManager::popupButtonPressed(bool right)
{
    if (!m_rootPopup)
        return;
    // A copy: the callback may raise another popup, which replaces the one it belongs to.
    const PopupType popup = *m_rootPopup;
    // Lowered before the callback runs: a popup raised by the callback sets the flag again, and
    // lowering it afterwards would hide that new popup.
    setIsRootPopup(false);
    popup.press(right);
}

void AppManager::popupIndexSelected(int index)
{
    if (!m_rootPopup)
        return;
    const PopupType popup = *m_rootPopup;
    // A negative index means no selection: -1 becomes nullopt, while 0 is passed on as the first
    // entry.
    popup.setSelectedIndex(index < 0 ? std::nullopt : std::optional<int>(index));
    setIsRootPopup(false);
}

void AppManager::logout()
{
    setIsShowSideMenu(false);
    setIsShowScrollUp(false);
    m_navigation.popToRoot();
    setRootView(RootStatus::login);
    m_keychain.deleteToken();
    // The sealed copy of the token and its key must not outlive the member's session either.
    m_keychain.deleteTokenFile();
    m_keychain.deleteCryptionKey();
    // The API client is given the tokens separately, so erasing them from the keychain does not
    // replace clearing them here.
    m_api.setAccessToken(std::nullopt);
    m_api.setRefreshToken(std::nullopt);
    const auto setting = m_data.fetchSetting();
    // The stored users survive a logout only when a setting exists and its saveID tests true; with
    // no setting at all they are deleted.
    if (!setting || !setting->saveID)
        m_data.deleteAllUsers();
    setCurrentTab(Tab::connect);
    setUsername({});
    setUserMemberType({});
}

void AppManager::saveToken(std::optional<std::string> token)
{
    // No token means nothing to save, not a request to erase the stored one; erasing is done in
    // logout().
    if (!token)
        return;
    m_logger.debug("🛑 SET TOKEN");
    m_keychain.setToken(*token);
}

std::optional<std::string> AppManager::readToken()
{
    m_logger.debug("🛑 GET TOKEN");
    return m_keychain.getToken();
}

// ---- setters: emit only on change -------------------------------------------------------------------

void AppManager::setIsRootPopup(bool value)
{
    // The comparison also stops loops: the value is stored before the signal goes out, so a slot
    // that sets the same value again returns here.
    if (m_isRootPopup == value)
        return;
    m_isRootPopup = value;
    emit isRootPopupChanged();
}

void AppManager::setRootView(RootStatus value)
{
    if (m_rootView == value)
        return;
    m_rootView = value;
    emit rootViewChanged();
}

void AppManager::setCurrentTab(Tab value)
{
    if (m_currentTab == value)
        return;
    m_currentTab = value;
    emit currentTabChanged();
}

void AppManager::setIsShowSideMenu(bool value)
{
    if (m_isShowSideMenu == value)
        return;
    m_isShowSideMenu = value;
    emit isShowSideMenuChanged();
}

void AppManager::setIsShowScrollUp(bool value)
{
    if (m_isShowScrollUp == value)
        return;
    m_isShowScrollUp = value;
    emit isShowScrollUpChanged();
}

void AppManager::setUsername(const QString& value)
{
    if (m_username == value)
        return;
    m_username = value;
    emit usernameChanged();
}

void AppManager::setUserMemberType(const QString& value)
{
    if (m_userMemberType == value)
        return;
    m_userMemberType = value;
    emit userMemberTypeChanged();
}

void AppManager::setConnectShortcut(const QString& value)
{
    if (m_connectShortcut == value)
        return;
    m_connectShortcut = value;
    emit connectShortcutChanged();
}

// takeStored() sets this after the connect key, so a slot run directly by connectShortcutChanged
// still sees the previous disconnect key.
void AppManager::setDisconnectShortcut(const QString& value)
{
    if (m_disconnectShortcut == value)
        return;
    m_disconnectShortcut = value;
    emit disconnectShortcutChanged();
}

} // namespace ravix
