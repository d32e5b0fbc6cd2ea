#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QSize>
#include <QWindow>

namespace ravix {

// What the kit does to the application's window. Linux window managers draw the title bar, so its title
// cannot be hidden nor the bar made transparent from here; the buttons are asked for through window flags,
// which the window manager honours or not.
class WindowStyle
{
public:
    // Makes the window's content area exactly `size`. A fixed window (minimum = maximum) stays fixed at the
    // new size; otherwise the limits are widened just enough for it, so the resize is never clamped.
    static void setContentSize(QWindow* window, QSize size);

    // Queues the styling of the application's first window and returns at once.
    static void setWindowMinController();

    // Close and minimise buttons on, zoom off, when the window has all three; any other window keeps its
    // buttons. Nothing happens without a window.
    static void styleWindow(QWindow* window);
};

// The window helpers for QML: `WindowStyle.setContentSize(Window.window, 412, 384)`.
class WindowStyleQml : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(WindowStyle)
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE void setContentSize(QWindow* window, int width, int height) const;
    Q_INVOKABLE void setWindowMinController() const { WindowStyle::setWindowMinController(); }
};

} // namespace ravix
