#pragma once

#include <functional>
#include <memory>

namespace ravix {

class APIManager;
class AppManager;
class CoreDataManager;
class KeyChainManager;
class NavigationManager;
class UpdateManager;
class VPNManager;

namespace platform {
class Clock;
class EventBus;
} // namespace platform

// The process-wide objects the screen models and screens work with, made once at start in a fixed
// order and kept for the life of the process. The application installs its own; tests install theirs
// (a backend simulator, a SQLite file, the memory keychain, a virtual clock). Main thread only.
struct AppServices
{
    APIManager& apiManager;
    VPNManager& vpnManager;
    CoreDataManager& dataManager;
    KeyChainManager& keychainManager;
    AppManager& manager;
    NavigationManager& navigation;
    platform::EventBus& bus;
    platform::Clock& clock;
    std::function<std::unique_ptr<UpdateManager>()> makeUpdateManager;

    // The installed set; a screen model made without one is a programming error (fatal).
    static AppServices& shared();
    static bool isInstalled();
    // Installs `services` (nullptr: none); the caller keeps it alive while installed.
    static void install(AppServices* services);
};

} // namespace ravix
