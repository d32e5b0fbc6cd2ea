#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>

#include "platform/log/Log.h"

namespace ravix {

class AppManager;
class BrowserOpener;
class AppWindow;
class CoreDataManager;
class KeyChainManager;
class NavigationManager;
class StatusBarController;
class VPNStatusRelay;
struct AppServices;

namespace platform {
class Keychain;
}

// What the command line may change: the backend and its certificate (the demo's and the tests' local
// backend) and where the database lives.
struct MainAppOptions
{
    std::string backendURL; // https only; empty: the built-in address
    // PEM certificates trusted beside the system's CAs. Decoded once the first frame is out: decoding
    // loads the TLS backend, and with it OpenSSL's configuration and the system's CA folder.
    QByteArray backendCaPem;
    QString databasePath; // empty: CoreDataManager::defaultPath()

    // Reads `arguments` (argv, program name first). Nothing, with `error` set, for a bad option.
    static std::optional<MainAppOptions> parse(const QStringList& arguments, QString& error);
};

// The application: the process-wide objects made in their fixed order, installed as AppServices, the
// window and, once its first frame is out, the tray. The start task runs once when the window is first
// shown.
class MainApp
{
public:
    explicit MainApp(MainAppOptions options);
    ~MainApp();

    // Makes everything, shows the window and starts the start task. False when the window cannot load.
    bool start();
    AppWindow& window() const { return *m_window; }
    AppServices& services() const { return *m_services; }

private:
    MainAppOptions m_options;
    std::string m_baseURL;
    std::unique_ptr<CoreDataManager> m_data;
    std::unique_ptr<platform::Keychain> m_keychain;
    std::unique_ptr<KeyChainManager> m_keychainManager;
    std::unique_ptr<NavigationManager> m_navigation;
    std::unique_ptr<AppManager> m_manager;
    std::unique_ptr<BrowserOpener> m_browser;
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<VPNStatusRelay> m_statusRelay;
    std::unique_ptr<AppWindow> m_window;
    std::unique_ptr<StatusBarController> m_statusBar;
    platform::Logger m_logger{"RAVIX", "MainApp"};
};

} // namespace ravix
