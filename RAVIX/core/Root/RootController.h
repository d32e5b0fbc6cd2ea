#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QSize>
#include <QWindow>

#include <QCoro/QCoroTask>

#include "RAVIX/core/Navigation/NavigationValues.h"
#include "platform/log/Log.h"

namespace ravix {

struct AppServices;

// The root screen's behaviour: the window's size for each root screen, the application-wide
// notifications it answers (a VPN status change, "Connect_VPN_Status", "Connect_VPN_Cancel", "Logout",
// "Push_Popup") and the hidden disconnect shortcut. Made once with the window, for the life of the
// process.
class RootController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application with its window")

public:
    explicit RootController(AppServices& services, QObject* parent = nullptr);

    // The window's content size for a root screen: 320 × 444 for the splash and the login screen,
    // 412 × 384 for the main frame.
    Q_INVOKABLE static QSize windowSize(ravix::Screens::RootStatus status);

    // The window that shows the root screen, once it does: the window manager's decorations without a
    // maximise button, and a fixed size (each root screen sets its own through the kit's window helpers).
    Q_INVOKABLE static void configureWindow(QWindow* window);

    // Option (Alt) with the stored disconnect key: the busy popup, a disconnect, a token read, a failed
    // "Complete_VPN" for the screens, then no popup.
    Q_INVOKABLE void disconnectShortcut();
    QCoro::Task<> disconnectShortcutTask();

private:
    void onVPNStatus(const QVariant& object);
    void onConnectStatus(const QVariant& object, const QVariantMap& userInfo);
    void onConnectCancel();
    void onPushPopup(const QVariant& object);
    // What a cancelled or refused connect leaves behind goes: the token file and the token key.
    void cleanUpTokenHandOver();

    AppServices& m_services;
    platform::Logger m_logger{"RAVIX", "RootView"};
};

} // namespace ravix
