#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <memory>

#include "platform/log/Log.h"

namespace ravix {

struct AppServices;
class RootController;

// The application's one window: the root screen (RAVIX/Views/Root/RootView.qml) over the installed
// AppServices, with the root screen's controller. The root screen styles the window and sizes it per root
// screen.
class AppWindow : public QObject
{
    Q_OBJECT

public:
    static constexpr char kRootUrl[] = "qrc:/RAVIX/Views/Root/RootView.qml";

    explicit AppWindow(AppServices& services, QObject* parent = nullptr);
    ~AppWindow() override;

    // False when the root screen could not be loaded (the errors are logged).
    bool isLoaded() const { return m_window != nullptr; }
    QQuickWindow* window() const { return m_window; }
    RootController& root() const { return *m_root; }
    QQmlEngine& engine() { return m_engine; }

    void show();
    // Brings the window to the front, also from minimised or hidden.
    void raise();

signals:
    void firstShown(); // once, when the window is first exposed

private:
    AppServices& m_services;
    std::unique_ptr<RootController> m_root;
    QQmlApplicationEngine m_engine;
    QPointer<QQuickWindow> m_window;
    bool m_shown = false;
    platform::Logger m_logger{"RAVIX", "MainApp"};
};

} // namespace ravix
