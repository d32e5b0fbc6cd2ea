#pragma once

#include <QQmlEngine>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

#include "RAVIX/core/Common/ViewModel.h"
#include "api_client/AppVersionModel.h"
#include "platform/async/CancellationToken.h"

namespace ravix {

class UpdateManager;

// Screen model of the splash screen: decides where the window goes next from the auto-login choice,
// the backend's version answer and a minimum showing time.
class SplashViewModel : public ravix::ViewModel
{
    Q_OBJECT
    QML_ELEMENT
    // Both start attempts failed: the screen says so and offers retry().
    Q_PROPERTY(bool isStartFailed READ isStartFailed NOTIFY isStartFailedChanged FINAL)
    // What the screen says then: the backend's untrusted certificate, or the network.
    Q_PROPERTY(QString startFailedMessage READ startFailedMessage NOTIFY isStartFailedChanged FINAL)

public:
    enum class Outcome { navigation, login, update };

    static constexpr std::chrono::milliseconds kMinimumWait{1500};
    // How much longer than kMinimumWait a keyring that has not answered is waited for; the login screen
    // then says so and logs in automatically when it answers.
    static constexpr std::chrono::milliseconds kKeyringWait{2000};

    explicit SplashViewModel(QObject* parent = nullptr);
    explicit SplashViewModel(AppServices& services, QObject* parent = nullptr);
    ~SplashViewModel() override;

    // Runs the auto-login decision, the version check and the 1.5 s wait side by side. A failed version
    // request cancels the wait and is thrown at once (NetworkError).
    QCoro::Task<Outcome> prepare();
    // prepare() and then its outcome: the main frame, the login screen or the update popup.
    QCoro::Task<> start();

    // What the screen runs when it is shown: start(); when that fails, the busy popup while the VPN is
    // disconnected and the current VPN forgotten, then start() once more. When that fails too,
    // isStartFailed turns true.
    Q_INVOKABLE void run();
    // The member's retry after both attempts failed: run() again.
    Q_INVOKABLE void retry();

    // The update popup's action: the busy popup, a disconnect, a token read (which adopts a token the
    // provider renewed), then the update check with the last version answer. Nothing without one. The
    // busy popup gives way to the check's outcome, whose OK shows the update popup again.
    void updateAction();

    bool isStartFailed() const { return m_isStartFailed; }
    QString startFailedMessage() const;
    const std::optional<AppVersionModel>& updateInfo() const { return m_updateInfo; }
    UpdateManager& updateManager() const;

signals:
    void isStartFailedChanged();

private:
    QCoro::Task<bool> versionJob();
    QCoro::Task<> waitForKeyring();
    QCoro::Task<> runTask();
    QCoro::Task<> updateTask(AppVersionModel info);
    void offerUpdate();
    bool autoLoginJob();
    void setIsStartFailed(bool value);

    mutable std::unique_ptr<UpdateManager> m_updateManager; // made when first used
    std::optional<AppVersionModel> m_updateInfo;
    bool m_isStartFailed = false;
    NetworkError::Cause m_startFailure = NetworkError::Cause::transport; // why the last start failed
    bool m_running = false;
    platform::CancellationSource m_lifetime; // cancelled when the screen model goes away
};

} // namespace ravix
