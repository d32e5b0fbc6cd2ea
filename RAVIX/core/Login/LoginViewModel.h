#pragma once

#include <QQmlEngine>
#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <string>

#include "RAVIX/core/Common/ViewModel.h"
#include "api_client/NetworkError.h"

namespace ravix {

// Screen model of the login screen: the form's texts, looks and check boxes, the input checks, the
// login against the backend and the storing of the member and the two choices.
class LoginViewModel : public ravix::ViewModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isCheckSaveID READ isCheckSaveID NOTIFY isCheckSaveIDChanged FINAL)
    Q_PROPERTY(bool isCheckAutoLogin READ isCheckAutoLogin NOTIFY isCheckAutoLoginChanged FINAL)
    Q_PROPERTY(ravix::LoginViewModel::FieldLook idLook READ idLook WRITE setIdLook NOTIFY idLookChanged FINAL)
    Q_PROPERTY(ravix::LoginViewModel::FieldLook passwordLook READ passwordLook WRITE setPasswordLook NOTIFY
                    passwordLookChanged FINAL)
    // The looks as the screens' presets: DescriptionTextFieldData for the fields, SquareCheckboxData for the
    // boxes.
    Q_PROPERTY(QVariant dataID READ dataID NOTIFY idLookChanged FINAL)
    Q_PROPERTY(QVariant dataPassword READ dataPassword NOTIFY passwordLookChanged FINAL)
    Q_PROPERTY(QVariant dataSaveID READ dataSaveID NOTIFY isCheckSaveIDChanged FINAL)
    Q_PROPERTY(QVariant dataAutoLogin READ dataAutoLogin NOTIFY isCheckAutoLoginChanged FINAL)
    Q_PROPERTY(QString textID READ textID WRITE setTextID NOTIFY textIDChanged FINAL)
    Q_PROPERTY(QString textPassword READ textPassword WRITE setTextPassword NOTIFY textPasswordChanged FINAL)
    // The localised message under the form; empty: none.
    Q_PROPERTY(QString messageError READ messageError WRITE setMessageError NOTIFY messageErrorChanged FINAL)
    // The label the message is drawn with (an OutlineCircleLabelData).
    Q_PROPERTY(QVariant dataMessageError READ dataMessageError NOTIFY messageErrorChanged FINAL)
    Q_PROPERTY(QString versionText READ versionText CONSTANT FINAL) // "ver " and the application's version
    // What the keyring does, when the member must know: "" once it has answered, else why auto-login and
    // a kept login wait (locked or not answering, or failed).
    Q_PROPERTY(QString keyringMessage READ keyringMessage NOTIFY keyringMessageChanged FINAL)
    // "" unless another program held the settings store at the start and still does: then why the saved ID
    // and the choices are not shown yet.
    Q_PROPERTY(QString storeMessage READ storeMessage NOTIFY storeMessageChanged FINAL)

public:
    // The look of an input field, one of the screens' presets: normal (inputID, inputPassword), left
    // empty (inputIDEmpty, inputPasswordEmpty) or focused (inputIDFocused, inputPasswordFocused).
    enum class FieldLook { normal, empty, focused };
    Q_ENUM(FieldLook)

    // Which input field has the keyboard focus.
    enum class LoginField { none, username, password };
    Q_ENUM(LoginField)

    static constexpr std::chrono::milliseconds kAccountWait{1000};
    static constexpr int kInputLimit = 20; // user-perceived characters

    explicit LoginViewModel(QObject* parent = nullptr);
    explicit LoginViewModel(AppServices& services, QObject* parent = nullptr);

    Q_INVOKABLE void toggleSaveID();
    Q_INVOKABLE void toggleAutoLogin();

    // The login button: refuses an empty field with its empty look and a message, else starts the login.
    Q_INVOKABLE void login();
    // True: logged in and the member stored; false: refused; nothing: failed on the network side, also
    // at the one retry. A refused login leaves no token behind.
    QCoro::Task<std::optional<bool>> requestLogin(std::string id, std::string password);

    // The screen was shown: no message, both fields in their normal look.
    Q_INVOKABLE void appear();
    // The keyboard focus moved: the focused field gets its focused look, the other its normal look.
    Q_INVOKABLE void focusChanged(ravix::LoginViewModel::LoginField field);
    // The member typed into a field: the text, cut to 20 characters, and the field's focused look
    // once it holds any text.
    Q_INVOKABLE void editID(const QString& text);
    Q_INVOKABLE void editPassword(const QString& text);

    // Asks the keyring again once its last load has ended.
    Q_INVOKABLE void retryKeyring();
    QString keyringMessage() const;
    QString storeMessage() const;

    // The two web pages of the form: ID and password recovery, sign-up.
    Q_INVOKABLE void openFindID();
    Q_INVOKABLE void openSignUp();

    // `text` cut to its first `limit` user-perceived characters.
    static QString limited(const QString& text, int limit = kInputLimit);

    bool isCheckSaveID() const { return m_isCheckSaveID; }
    bool isCheckAutoLogin() const { return m_isCheckAutoLogin; }
    FieldLook idLook() const { return m_idLook; }
    void setIdLook(FieldLook value);
    FieldLook passwordLook() const { return m_passwordLook; }
    void setPasswordLook(FieldLook value);
    QString textID() const { return m_textID; }
    void setTextID(const QString& value);
    QString textPassword() const { return m_textPassword; }
    void setTextPassword(const QString& value);
    QString messageError() const { return m_messageError; }
    void setMessageError(const QString& value);
    QVariant dataMessageError() const;
    QVariant dataID() const;
    QVariant dataPassword() const;
    QVariant dataSaveID() const;
    QVariant dataAutoLogin() const;
    QString versionText() const;

signals:
    void isCheckSaveIDChanged();
    void isCheckAutoLoginChanged();
    void idLookChanged();
    void passwordLookChanged();
    void textIDChanged();
    void textPasswordChanged();
    void messageErrorChanged();
    void loginFinished(); // the login task ended, whatever its result
    void keyringMessageChanged();
    void storeMessageChanged();

private:
    QCoro::Task<> runLogin(std::string id, std::string password, bool saveID, bool autoLogin);
    void forgetRefusedCredentials();
    // The keyring answered: the auto-login the start could not decide happens now.
    void keyringAnswered();
    // The store another program held is free: the saved ID and the choices the member has not changed
    // appear, and the auto-login the start could not decide happens now.
    void storeFreed();
    // Shows the saved ID and the choices; false while the store is not known.
    bool readStored();
    // The stored auto-login with a token, once nothing waits for the keyring or the store.
    void autoLoginIfStored();

    bool m_isCheckSaveID = false;
    bool m_isCheckAutoLogin = false;
    FieldLook m_idLook = FieldLook::normal;
    FieldLook m_passwordLook = FieldLook::normal;
    QString m_textID;
    QString m_textPassword;
    QString m_messageError;
    bool m_autoLoginAwaitsKeyring = false; // shown before the keyring answered
    bool m_storedRead = false;             // the form shows what the store keeps
    bool m_idEdited = false;
    bool m_boxesToggled = false;
    // Why the last login failed twice where the network is not to blame (its second failure's cause).
    NetworkError::Cause m_failureCause = NetworkError::Cause::transport;
};

} // namespace ravix
