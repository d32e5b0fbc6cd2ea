#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QSize>
#include <QWindow>

#include <QCoro/QCoroTask>

#include <chrono>

#include "RAVIX/core/Navigation/NavigationValues.h"
#include "platform/async/DelayedCall.h"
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
    // The first-frame gate is open: what the first frame does not show may be made now.
    Q_PROPERTY(bool afterFirstFrame READ afterFirstFrame NOTIFY afterFirstFrameChanged)

public:
    // How long a tunnel may show connecting (or reconnecting) without an attempt of the window's own
    // before the window says it did not come up: an on-demand restart that waits for a network never does.
    static constexpr std::chrono::milliseconds kStalledConnectBound{90'000};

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

    bool afterFirstFrame() const;

signals:
    void afterFirstFrameChanged();

private:
    void onVPNStatus(const QVariant& object);
    void onConnectStatus(const QVariant& object, const QVariantMap& userInfo);
    void onConnectCancel();
    void onPushPopup(const QVariant& object);
    // What a cancelled or refused connect leaves behind goes: the token file and the token key.
    void cleanUpTokenHandOver();
    // kStalledConnectBound ran out with the tunnel still connecting: "VPN_Status_Stalled" and, unless
    // another popup is open, the failed-reconnect popup.
    void onStalledConnect();

    AppServices& m_services;
    platform::DelayedCall m_stalledConnect;
    platform::Logger m_logger{"RAVIX", "RootView"};
};

} // namespace ravix
