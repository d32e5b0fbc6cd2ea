#pragma once

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <memory>

#include "platform/log/Log.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace ravix {

class AppWindow;
struct AppServices;

// The tray icon and its menu: Open, Setting (only while a member is logged in), Login or Logout, and
// Exit. The menu is rebuilt each time it opens and whenever the login state changes, with the texts of
// that moment.
//
// It also decides what closing the window means. While a tray host shows the icon, closing only hides
// the window: screens, screen models and popups stay, and "Open" brings it back. Where no tray host
// runs, nothing could bring a hidden window back, so closing ends the application. Neither closing nor
// Exit touches the VPN: a running tunnel stays up and the next start finds it.
class StatusBarController : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMenuMinimumWidth = 140;
    static constexpr int kOpenFontPixelSize = 13;

    StatusBarController(AppServices& services, AppWindow& window, QObject* parent = nullptr);
    ~StatusBarController() override;

    // Whether a tray host shows tray icons on this desktop now.
    static bool hasTrayHost();

    QSystemTrayIcon& trayIcon() const { return *m_tray; }
    QMenu& menu() const { return *m_menu; }

    // Fills the menu anew for the current login state.
    void setupMenu();

    // The menu's actions.
    void openApp();
    void openSetting();
    void loginout();
    void terminateApp();

signals:
    // The application should end: Exit, or the window was closed where no tray host runs.
    void quitRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> logoutTask();
    QAction* addItem(const char* objectName, const char* titleKey, void (StatusBarController::*action)());

    AppServices& m_services;
    AppWindow& m_window;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_tray = nullptr; // a child of this object
    platform::Logger m_logger{"RAVIX", "StatusBar"};
};

} // namespace ravix
