#include "RAVIX/core/Tray/StatusBarController.h"

#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QQuickWindow>
#include <QSystemTrayIcon>

#include "Design/assets/Localization.h"
#include "Design/tokens/FontTokens.h"
#include "RAVIX/core/Common/AppInfo.h"
#include "RAVIX/core/State/AppManager.h"
#include "RAVIX/core/Common/AppServices.h"
#include "RAVIX/core/Root/AppWindow.h"
#include "RAVIX/core/Storage/KeyChainManager.h"
#include "RAVIX/core/Navigation/NavigationManager.h"
#include "RAVIX/core/Common/RAVIXAsset.h"
#include "vpn_control/VPNManager.h"

namespace ravix {

StatusBarController::StatusBarController(AppServices& services, AppWindow& window, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_window(window)
    , m_menu(std::make_unique<QMenu>())
    , m_tray(new QSystemTrayIcon(this))
{
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    m_menu->setFont(FontTokens::regular13().font()); // the application's face, not the toolkit's default
    m_menu->setMinimumWidth(kMenuMinimumWidth);
    // Rebuilt as it opens; also on every change of the login state, since a tray host that shows the
    // menu itself may ask for it before it says that it opens it.
    connect(m_menu.get(), &QMenu::aboutToShow, this, &StatusBarController::setupMenu);
    connect(&m_services.manager, &AppManager::usernameChanged, this, &StatusBarController::setupMenu);

    if (const QUrl icon = RAVIXAsset::appIcon.url(); !icon.isEmpty())
        m_tray->setIcon(QIcon(icon.toLocalFile()));
    else
        m_logger.error("the tray icon's image App_Icon is missing");
    m_tray->setToolTip(QString::fromStdString(bundleDisplayName()));
    m_tray->setContextMenu(m_menu.get());
    // Hosts that embed the icon themselves give the menu on a right click; a left click opens it too.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && QGuiApplication::platformName() == QLatin1String("xcb")
                && !m_menu->isVisible())
            m_menu->popup(QCursor::pos());
    });
    setupMenu();
    m_tray->show(); // shown as soon as a tray host is there, also one that starts later

    if (QQuickWindow* quickWindow = m_window.window())
        quickWindow->installEventFilter(this);
}

StatusBarController::~StatusBarController()
{
    if (QQuickWindow* quickWindow = m_window.window())
        quickWindow->removeEventFilter(this);
}

bool StatusBarController::hasTrayHost()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

QAction* StatusBarController::addItem(const char* objectName, const char* titleKey,
        void (StatusBarController::*action)())
{
    QAction* item = m_menu->addAction(Localization::localized(QString::fromLatin1(titleKey)));
    item->setObjectName(QString::fromLatin1(objectName));
    if (action)
        connect(item, &QAction::triggered, this, action);
    else
        item->setEnabled(false);
    return item;
}

void StatusBarController::setupMenu()
{
    m_menu->clear();
    const bool loggedIn = !m_services.manager.username().isEmpty();

    QAction* open = addItem("open", "Open", &StatusBarController::openApp);
    QFont bold = m_menu->font();
    bold.setBold(true);
    bold.setPixelSize(kOpenFontPixelSize);
    open->setFont(bold);
    addItem("setting", "Setting", loggedIn ? &StatusBarController::openSetting : nullptr);
    addItem("loginout", loggedIn ? "Logout" : "Login", &StatusBarController::loginout);
    m_menu->addSeparator();
    addItem("exit", "Exit", &StatusBarController::terminateApp);
}

void StatusBarController::openApp()
{
    m_window.raise();
}

void StatusBarController::openSetting()
{
    openApp();
    m_services.navigation.popToRoot();
    m_services.navigation.pushNavigation(Navigation::setting());
}

void StatusBarController::loginout()
{
    if (m_services.manager.username().isEmpty()) {
        m_services.manager.setIsShowScrollUp(false);
        m_services.manager.setRootView(RootStatus::login);
        openApp();
        return;
    }
    logoutTask(); // nobody awaits it; it throws nothing
}

QCoro::Task<> StatusBarController::logoutTask()
{
    // The process-wide objects outlive the task; this controller may not.
    AppServices& services = m_services;
    services.manager.logout();
    // The disconnect takes seconds: the card says what the member waits for.
    services.manager.showPopup(PopupType::plain(PopupType::Kind::disconnect));
    co_await services.vpnManager.disconnect(); // reports its own failures to its log
    services.keychainManager.getToken();       // adopts a token the provider left in the token file
    services.manager.showPopup(std::nullopt);
}

void StatusBarController::terminateApp()
{
    emit quitRequested(); // nothing is disconnected: the tunnel stays up
}

bool StatusBarController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Close || watched != m_window.window())
        return QObject::eventFilter(watched, event);
    if (hasTrayHost()) {
        event->ignore();
        m_window.window()->hide();
        return true;
    }
    // No tray host: a hidden window could not be brought back, so closing ends the application.
    m_logger.info("the window was closed and no tray host runs: RAVIX ends");
    emit quitRequested();
    return false;
}

} // namespace ravix
