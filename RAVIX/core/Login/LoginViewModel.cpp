/*
 * Runs the login form: it fills the ID and boxes from the local store, sends what the member typed
 * and moves the application on when the login succeeds. The store and the keyring may both become
 * ready late; storeFreed() and keyringAnswered() each go on to autoLoginIfStored() only when the
 * other is no longer awaited. A manual login passes from login() through runLogin() to
 * requestLogin(), which asks the backend at most twice and answers true, false or nothing. The
 * setters emit only on a change, and the data methods build each control's look from the current
 * state.
 */
#include "RAVIX/core/Login/LoginViewModel.h"

#include <QPointer>
#include <QTextBoundaryFinder>

#include "Design/labels/CircleLabelData.h"
#include "Design/tokens/ColorTokens.h"
#include "Design/presets/ComponentPresets.h"
#include "Design/tokens/FontTokens.h"
#include "Design/assets/Localization.h"
#include "RAVIX/core/Common/AppInfo.h"
#include "RAVIX/core/State/AppManager.h"
#include "RAVIX/core/Common/AppServices.h"
#include "RAVIX/core/Storage/CoreDataManager.h"
#include "RAVIX/core/Storage/KeyChainManager.h"
#include "Utility/Utility.h"
#include "api_client/APIManager.h"
#include "api_client/NetworkError.h"
#include "platform/async/CancelledError.h"
#include "platform/async/Clock.h"

namespace ravix {

namespace {

QString localized(const char* key)
{
    return Localization::localized(QString::fromUtf8(key));
}

using Preset = DescriptionTextFieldData (*)();

// Takes the presets as functions, so only the one that matches the look is built.
QVariant lookPreset(LoginViewModel::FieldLook look, Preset normal, Preset empty, Preset focused)
{
    switch (look) {
    case LoginViewModel::FieldLook::empty:
        return QVariant::fromValue(empty());
    case LoginViewModel::FieldLook::focused:
        return QVariant::fromValue(focused());
    case LoginViewModel::FieldLook::normal:
        break;
    }
    return QVariant::fromValue(normal());
}

constexpr char kMismatch[] = "ID/Password_Do_Not_Match";

} // namespace

LoginViewModel::LoginViewModel(QObject* parent)
    : LoginViewModel(AppServices::shared(), parent)
{
}

LoginViewModel::LoginViewModel(AppServices& services, QObject* parent)
    : ViewModel(services, parent)
{
    // The result is kept because a waiting store gives nothing yet; storeFreed() then reads again.
    m_storedRead = readStored();
    // Stays false when the keyring has already answered, so a later signal from it does not start
    // an automatic login by itself.
    m_autoLoginAwaitsKeyring = !keychainManager.isLoaded() || keychainManager.isLoading();
    connect(&keychainManager, &KeyChainManager::loadStateChanged, this, &LoginViewModel::keyringAnswered);
    connect(&dataManager, &CoreDataManager::freed, this, &LoginViewModel::storeFreed);
}

bool LoginViewModel::readStored()
{
    // Returns before touching the boxes, so what they show is not taken for stored values.
    if (dataManager.isWaiting())
        return false;
    const auto setting = dataManager.fetchSetting();
    // A late read must not undo a box the member has already changed. Without a stored setting
    // both boxes are cleared.
    if (!m_boxesToggled) {
        m_isCheckSaveID = setting && setting->saveID;
        m_isCheckAutoLogin = setting && setting->autoLogin;
        emit isCheckSaveIDChanged();
        emit isCheckAutoLoginChanged();
    }
    // The stored ID is filled in only when saving it is ticked and the member has not typed. An ID
    // typed and then deleted stays empty, because m_idEdited remains set.
    if (m_isCheckSaveID && !m_idEdited && m_textID.isEmpty()) {
        m_textID = QString::fromStdString(dataManager.fetchUserID().value_or(std::string()));
        emit textIDChanged();
    }
    return true;
}

QString LoginViewModel::storeMessage() const
{
    return dataManager.isWaiting() ? localized("Store_Waiting") : QString();
}

void LoginViewModel::storeFreed()
{
    emit storeMessageChanged();
    // The stored values are taken over once; a later release of the store only refreshes the
    // message.
    if (m_storedRead)
        return;
    m_storedRead = readStored();
    // While the keyring is still awaited, keyringAnswered() makes the attempt instead.
    if (m_storedRead && !m_autoLoginAwaitsKeyring)
        autoLoginIfStored();
}

QString LoginViewModel::keyringMessage() const
{
    // Tested before the failure, so a retry in progress shows the waiting text and not the old
    // failure.
    if (!keychainManager.isLoaded() || keychainManager.isLoading())
        return localized("Keyring_Waiting");
    if (keychainManager.didLoadFail())
        return localized("Keyring_Failed");
    return {};
}

void LoginViewModel::retryKeyring()
{
    if (keychainManager.isLoading())
        return;
    // Set again before the load starts, because the previous answer cleared it and
    // keyringAnswered() would otherwise ignore the new one.
    m_autoLoginAwaitsKeyring = true;
    keychainManager.load(); // nobody awaits it; it throws nothing
}

void LoginViewModel::keyringAnswered()
{
    emit keyringMessageChanged();
    // The signal also arrives for states that are not an answer yet; the wait goes on until
    // loading has ended with the keyring loaded.
    if (!m_autoLoginAwaitsKeyring || keychainManager.isLoading() || !keychainManager.isLoaded())
        return;
    m_autoLoginAwaitsKeyring = false;
    if (!keychainManager.didLoadFail() && m_storedRead)
        autoLoginIfStored();
}

void LoginViewModel::autoLoginIfStored()
{
    // The answer may come late: a popup on screen, or a root view other than login, means the
    // automatic login must not interfere.
    if (manager.isRootPopup() || manager.rootView() != RootStatus::login)
        return;
    // Reads the stored setting and not the box on screen, so a tick that was never saved does not
    // log anyone in. A token that is missing or empty also ends the attempt.
    const auto setting = dataManager.fetchSetting();
    const auto token = keychainManager.getToken();
    if (!setting || !setting->autoLogin || !token || token->empty())
        return;
    manager.setIsShowScrollUp(false);
    manager.setRootView(RootStatus::navigation);
}

void LoginViewModel::toggleSaveID()
{
    m_boxesToggled = true;
    m_isCheckSaveID = !m_isCheckSaveID;
    emit isCheckSaveIDChanged();
}

void LoginViewModel::toggleAutoLogin()
{
    m_boxesToggled = true;
    m_isCheckAutoLogin = !m_isCheckAutoLogin;
    emit isCheckAutoLoginChanged();
}

void LoginViewModel::login()
{
    // Both fields are checked before returning, so two empty fields are both marked. With only the
    // ID empty, the password keeps its look and the message appears once.
    if (m_textID.isEmpty()) {
        setIdLook(FieldLook::empty);
        setMessageError(localized(kMismatch));
    }
    if (m_textPassword.isEmpty()) {
        setPasswordLook(FieldLook::empty);
        setMessageError(localized(kMismatch));
    }
    if (m_textID.isEmpty() || m_textPassword.isEmpty())
        return;
    // Nobody awaits it; it throws nothing.
    runLogin(m_textID.toStdString(), m_textPassword.toStdString(), m_isCheckSaveID, m_isCheckAutoLogin);
}

// The texts are taken by value because the coroutine goes on after login() has returned.
QCoro::Task<> LoginViewModel::runLogin(std::string id, std::string password, bool saveID, bool autoLogin)
{
    // The task finishes the login even if the screen goes away meanwhile: it holds the process-wide
    // objects, and touches the screen model only while it lives.
    const QPointer self(this);
    AppManager& app = manager;
    CoreDataManager& data = dataManager;
    APIManager& api = apiManager;
    platform::Clock& clock = this->clock;

    KeyChainManager& keychain = keychainManager;
    // The count before the login is the baseline for the check at the end: 2 here and 3 after the
    // flush means that a write failed meanwhile.
    const int keychainFailures = keychain.writeFailureCount();
    bool storedRead = m_storedRead;
    app.showPopup(PopupType::plain(PopupType::Kind::indicator));
    const std::optional<bool> result = co_await requestLogin(id, password);
    // No value means the login could not be settled after a failed request. requestLogin() has
    // stored the cause for the form's message, and the popup was left to handleErrorAsync().
    if (!result) {
        if (self) {
            setMessageError(Localization::localized(failureDescriptionKey(m_failureCause)));
            emit loginFinished();
        }
        co_return;
    }
    // The ID is kept and only the password is cleared, with its field marked as focused for
    // another try.
    if (!*result) {
        if (self) {
            setMessageError(localized(kMismatch));
            setTextPassword({});
            setPasswordLook(FieldLook::focused);
        }
        // Done outside the check of `self`, so the indicator goes away even when the screen has
        // been closed.
        app.showPopup(std::nullopt);
        if (self)
            emit loginFinished();
        co_return;
    }
    if (self) {
        // What the screen shows when the answer comes: the member may have changed a box meanwhile.
        saveID = m_isCheckSaveID;
        autoLogin = m_isCheckAutoLogin;
        // The store may have become free during the request. If the screen is gone, the values
        // taken at the start are used.
        storedRead = m_storedRead;
    }
    // Boxes that never showed what the store keeps (another program held it) are not written over it.
    if (storedRead) {
        data.setAutoLogin(autoLogin);
        data.setSaveID(saveID);
    }
    try {
        co_await clock.sleepFor(kAccountWait);
    } catch (const platform::CancelledError&) {
        // the pause is not cancelled by anyone
    }
    std::optional<AccountModel> account;
    try {
        account = co_await api.requestAccountInfo();
    } catch (const std::exception&) {
        account.reset(); // only the name shown changes: the typed ID
    }
    // Falls back to the typed ID both when the request failed and when the account has no member
    // ID.
    app.setUsername(QString::fromStdString(account && account->memberID ? *account->memberID : id));
    // The service list shows its own indicator while it loads: never two spinners at once. A refused
    // token the member was told of already stays said.
    if (!app.isRootPopup() || !app.rootPopup()
            || app.rootPopup()->kind() != PopupType::Kind::keychainSaveFail)
        app.showPopup(std::nullopt);
    app.setRootView(RootStatus::navigation);
    // The login is kept only when the keyring took the token: otherwise the member is told so.
    co_await keychain.flush();
    if (keychain.writeFailureCount() != keychainFailures)
        app.tellKeychainSaveFail();
    if (self)
        emit loginFinished();
}

QCoro::Task<std::optional<bool>> LoginViewModel::requestLogin(std::string id, std::string password)
{
    // login() has checked this already; the test keeps empty credentials from the backend for
    // other callers too.
    if (id.empty() || password.empty())
        co_return false;
    const QPointer self(this);
    CoreDataManager& data = dataManager;
    APIManager& api = apiManager;

    std::optional<NetworkError> failure;
    try {
        const auto memberType = co_await api.requestLogin(id, password);
        // An answer without a member type is a refusal, although the request itself succeeded. The
        // user is saved only on acceptance.
        if (memberType) {
            data.saveUser(id, memberType);
            co_return true;
        }
        forgetRefusedCredentials();
        co_return false;
    } catch (const NetworkError& error) {
        // Wrong credentials are a definite answer, so there is no popup and no second attempt.
        if (error.kind() == NetworkError::Kind::unauthorized)
            co_return false;
        failure = error; // co_await is not allowed inside a handler
    } catch (const std::exception&) {
        co_return false;
    }

    // No retry is passed, because the second attempt below has to return its result to the caller.
    // When the tunnel has gone down, that attempt runs after the disconnect and the pause.
    if (self)
        co_await handleErrorAsync({}, failure);
    std::optional<NetworkError> again;
    try {
        const auto memberType = co_await api.requestLogin(id, password);
        if (memberType) {
            data.saveUser(id, memberType);
            co_return true;
        }
        forgetRefusedCredentials();
    } catch (const NetworkError& error) {
        again = error; // a second failure counts as a network failure, or the certificate's
    } catch (const std::exception&) {
        // a second failure counts as a network failure
    }
    // Stored before returning, since runLogin() reads it for the message. Without a NetworkError
    // from the second attempt the cause is transport.
    if (self)
        m_failureCause = again ? again->cause() : NetworkError::Cause::transport;
    co_return std::nullopt;
}

// Used when the backend answers without a member type, not when it raises an unauthorized error.
void LoginViewModel::forgetRefusedCredentials()
{
    // The client has already kept the answer's tokens, and its token store put the refresh token in
    // the keychain (and a token file that exists). A refused login must leave none of them behind.
    AppServices& s = services;
    s.apiManager.setAccessToken(std::nullopt);
    s.keychainManager.deleteToken();
    s.keychainManager.deleteTokenFile();
    s.keychainManager.deleteCryptionKey();
}

// Clears the message and the field marks of an earlier visit; the typed texts and the boxes stay.
void LoginViewModel::appear()
{
    setMessageError({});
    setIdLook(FieldLook::normal);
    setPasswordLook(FieldLook::normal);
}

// At most one field looks focused. Moving the focus also removes the empty mark that login() may
// have set.
void LoginViewModel::focusChanged(LoginField field)
{
    setIdLook(field == LoginField::username ? FieldLook::focused : FieldLook::normal);
    setPasswordLook(field == LoginField::password ? FieldLook::focused : FieldLook::normal);
}

void LoginViewModel::editID(const QString& text)
{
    // Set even for an empty text, so that clearing the field also stops readStored() from filling
    // it.
    m_idEdited = true;
    // Typing replaces an empty mark with the focused look; deleting the last character leaves the
    // look as it is.
    if (!text.isEmpty())
        setIdLook(FieldLook::focused);
    setTextID(limited(text));
}

void LoginViewModel::editPassword(const QString& text)
{
    if (!text.isEmpty())
        setPasswordLook(FieldLook::focused);
    setTextPassword(limited(text));
}

void LoginViewModel::openFindID()
{
    Utility::openURL(findIDURL());
}

void LoginViewModel::openSignUp()
{
    Utility::openURL(signUpURL());
}

QString LoginViewModel::versionText() const
{
    return appVersionText();
}

QVariant LoginViewModel::dataMessageError() const
{
    const QColor& main = Color::Brand::primaryMain();
    // The disc is filled with the text's colour: a white mark on a clear disc cannot be seen on the form.
    return QVariant::fromValue(OutlineCircleLabelData{.text = m_messageError,
            .textColor = main,
            .font = FontTokens::regular13(),
            .icon = QStringLiteral("Info"),
            .iconColor = Qt::white,
            .iconSize = 14,
            .borderColor = main,
            .backgroundColor = main,
            .borderWidth = 0,
            .size = 14,
            .spacing = 6});
}

QVariant LoginViewModel::dataID() const
{
    return lookPreset(m_idLook, ComponentPresets::inputID, ComponentPresets::inputIDEmpty,
            ComponentPresets::inputIDFocused);
}

QVariant LoginViewModel::dataPassword() const
{
    return lookPreset(m_passwordLook, ComponentPresets::inputPassword, ComponentPresets::inputPasswordEmpty,
            ComponentPresets::inputPasswordFocused);
}

QVariant LoginViewModel::dataSaveID() const
{
    return QVariant::fromValue(
            m_isCheckSaveID ? ComponentPresets::saveIDChecked() : ComponentPresets::saveIDUnchecked());
}

QVariant LoginViewModel::dataAutoLogin() const
{
    return QVariant::fromValue(m_isCheckAutoLogin ? ComponentPresets::autoLoginChecked()
                                                  : ComponentPresets::autoLoginUnchecked());
}

// Cuts by visible characters, not by UTF-16 units, so an emoji or a combined letter counts as one
// and is never split. With a limit of 3, "abcd" reaches the third boundary at position 3 and gives
// "abc", while "ab" runs out of boundaries first and is returned whole. A limit of zero or less
// never matches the count and cuts nothing.
QString LoginViewModel::limited(const QString& text, int limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) {
        if (++count == limit)
            return text.left(finder.position());
    }
    return text;
}

void LoginViewModel::setIdLook(FieldLook value)
{
    // An unchanged look emits nothing, so repeated typing does not rebuild the field's preset.
    if (m_idLook == value)
        return;
    m_idLook = value;
    emit idLookChanged();
}

void LoginViewModel::setPasswordLook(FieldLook value)
{
    if (m_passwordLook == value)
        return;
    m_passwordLook = value;
    emit passwordLookChanged();
}

void LoginViewModel::setTextID(const QString& value)
{
    if (m_textID == value)
        return;
    m_textID = value;
    emit textIDChanged();
}

void LoginViewModel::setTextPassword(const QString& value)
{
    if (m_textPassword == value)
        return;
    m_textPassword = value;
    emit textPasswordChanged();
}

void LoginViewModel::setMessageError(const QString& value)
{
    if (m_messageError == value)
        return;
    m_messageError = value;
    emit messageErrorChanged();
}

} // namespace ravix
