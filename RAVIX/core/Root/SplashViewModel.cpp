#include "RAVIX/core/Root/SplashViewModel.h"

#include <QPointer>

#include <exception>

#include "RAVIX/core/State/AppManager.h"
#include "RAVIX/core/Common/AppServices.h"
#include "RAVIX/core/Storage/CoreDataManager.h"
#include "RAVIX/core/Root/FirstFrameGate.h"
#include "RAVIX/core/Storage/KeyChainManager.h"
#include "RAVIX/core/Root/UpdateManager.h"
#include "Design/assets/Localization.h"
#include "api_client/APIManager.h"
#include "platform/async/CancelledError.h"
#include "platform/async/Clock.h"
#include "vpn_control/VPNManager.h"

namespace ravix {

namespace {

std::unique_ptr<UpdateManager> makeUpdateManager(AppServices& services)
{
    return services.makeUpdateManager ? services.makeUpdateManager() : std::make_unique<UpdateManager>();
}

} // namespace

SplashViewModel::SplashViewModel(QObject* parent)
    : SplashViewModel(AppServices::shared(), parent)
{
}

SplashViewModel::SplashViewModel(AppServices& services, QObject* parent)
    : ViewModel(services, parent)
{
}

UpdateManager& SplashViewModel::updateManager() const
{
    // Made when first used, after the first frame: its settings may decode the backend's certificates,
    // which loads the TLS backend.
    if (!m_updateManager)
        m_updateManager = makeUpdateManager(services);
    return *m_updateManager;
}

SplashViewModel::~SplashViewModel()
{
    m_lifetime.cancel();
}

bool SplashViewModel::autoLoginJob()
{
    const auto setting = dataManager.fetchSetting();
    if (!setting || !setting->autoLogin)
        return false;
    const auto token = keychainManager.getToken();
    return token && !token->empty();
}

QCoro::Task<bool> SplashViewModel::versionJob()
{
    const QPointer self(this);
    APIManager& api = apiManager;
    co_await FirstFrameGate::shared().passed(); // the splash's logo is drawn before TLS is set up
    if (!self)
        co_return false;
    const auto answer = co_await api.requestAppVersion();
    if (!self || !answer)
        co_return false;
    m_updateInfo = answer;
    if (!answer->version)
        co_return false;
    co_return isNeedUpdate(*answer->version);
}

QCoro::Task<SplashViewModel::Outcome> SplashViewModel::prepare()
{
    const QPointer self(this);
    platform::CancellationSource waitCancel;
    const platform::CancellationToken lifetime = m_lifetime.token();
    auto registration = lifetime.onCancel([&waitCancel] { waitCancel.cancel(); });
    auto wait = clock.sleepFor(kMinimumWait, waitCancel.token()); // runs beside the version request

    // Without the keyring's answer the token is unknown: decided after the wait, or on the login screen
    // when the keyring answers later (LoginViewModel).
    const bool keyringAnswered = keychainManager.isLoaded();
    bool autoLogin = keyringAnswered && autoLoginJob();
    bool needUpdate = false;
    std::exception_ptr versionFailure;
    try {
        needUpdate = co_await versionJob();
    } catch (...) {
        versionFailure = std::current_exception();
    }
    if (versionFailure) {
        waitCancel.cancel(); // no need to wait out the 1.5 seconds
        try {
            co_await wait;
        } catch (const platform::CancelledError&) {
            // the wait ends at once
        }
        std::rethrow_exception(versionFailure);
    }
    co_await wait; // throws CancelledError when the screen model went away meanwhile
    if (!self)
        throw platform::CancelledError();
    if (!keyringAnswered) {
        co_await waitForKeyring();
        if (!self)
            throw platform::CancelledError();
        autoLogin = keychainManager.isLoaded() && autoLoginJob();
    }
    if (needUpdate)
        co_return Outcome::update;
    co_return autoLogin ? Outcome::navigation : Outcome::login;
}

QCoro::Task<> SplashViewModel::waitForKeyring()
{
    KeyChainManager& keychain = keychainManager;
    if (keychain.isLoaded())
        co_return;
    platform::CancellationSource answered;
    const QMetaObject::Connection connection =
            connect(&keychain, &KeyChainManager::loadStateChanged, this, [&answered, &keychain] {
                if (keychain.isLoaded())
                    answered.cancel();
            });
    try {
        co_await clock.sleepFor(kKeyringWait, answered.token());
    } catch (const platform::CancelledError&) {
        // the keyring answered
    }
    disconnect(connection);
}

QCoro::Task<> SplashViewModel::start()
{
    const QPointer self(this);
    const Outcome outcome = co_await prepare();
    if (!self)
        co_return;
    switch (outcome) {
    case Outcome::navigation:
        manager.setIsShowScrollUp(false);
        manager.setRootView(RootStatus::navigation);
        break;
    case Outcome::login:
        manager.setIsShowScrollUp(false);
        manager.setRootView(RootStatus::login);
        break;
    case Outcome::update:
        offerUpdate();
        break;
    }
}

void SplashViewModel::offerUpdate()
{
    const QPointer self(this);
    manager.showPopup(PopupType::update([self] {
        if (self)
            self->updateAction();
    }));
}

void SplashViewModel::run()
{
    if (m_running)
        return;
    runTask(); // nobody awaits it; it catches everything itself
}

void SplashViewModel::retry()
{
    if (!m_isStartFailed)
        return;
    run();
}

QCoro::Task<> SplashViewModel::runTask()
{
    const QPointer self(this);
    AppManager& app = manager;
    VPNManager& vpn = vpnManager;
    m_running = true;
    setIsStartFailed(false);
    try {
        co_await start();
        if (self)
            m_running = false;
        co_return;
    } catch (const std::exception& error) {
        if (self)
            logger.debug(std::string("splash start: ") + error.what());
    }
    if (!self)
        co_return;
    app.showPopup(PopupType::plain(PopupType::Kind::indicator));
    co_await vpn.disconnect();
    vpn.current.reset();
    app.showPopup(std::nullopt);
    if (!self)
        co_return;
    bool failed = false;
    NetworkError::Cause cause = NetworkError::Cause::transport;
    try {
        co_await start();
    } catch (const std::exception& error) {
        failed = true;
        if (const auto* network = dynamic_cast<const NetworkError*>(&error))
            cause = network->cause();
        if (self)
            logger.debug(std::string("splash start: ") + error.what());
    }
    if (!self)
        co_return;
    m_running = false;
    m_startFailure = cause;
    // Without this the splash would stay on its logo until the application is quit.
    setIsStartFailed(failed);
}

QString SplashViewModel::startFailedMessage() const
{
    return Localization::localized(failureDescriptionKey(m_startFailure));
}

void SplashViewModel::updateAction()
{
    if (!m_updateInfo)
        return;
    updateTask(*m_updateInfo); // nobody awaits it; it throws nothing
}

QCoro::Task<> SplashViewModel::updateTask(AppVersionModel info)
{
    const QPointer self(this);
    AppManager& app = manager;
    KeyChainManager& keychain = keychainManager;
    app.showPopup(PopupType::plain(PopupType::Kind::indicator));
    co_await vpnManager.disconnect();
    keychain.getToken(); // adopts a token the provider left in the token file
    std::optional<platform::UpdateOutcome> outcome;
    if (self)
        outcome = co_await updateManager().checkForUpdate(std::move(info));
    if (!self || !outcome) {
        // The splash is gone: nobody is left to tell; only its own busy popup goes.
        if (app.isRootPopup() && app.rootPopup() && app.rootPopup()->kind() == PopupType::Kind::indicator)
            app.showPopup(std::nullopt);
        co_return;
    }
    // The busy popup always ends in what the check found; OK offers the update again.
    const UpdateResultText text = updateResultText(*outcome);
    app.showPopup(PopupType::updateResult(text.messageKey, text.detail, [self] {
        if (self)
            self->offerUpdate();
    }));
}

void SplashViewModel::setIsStartFailed(bool value)
{
    if (m_isStartFailed == value)
        return;
    m_isStartFailed = value;
    emit isStartFailedChanged();
}

} // namespace ravix
