/*
 * Changes a window's size limits and title bar buttons through Qt's window properties. The QML
 * class only forwards to the static functions.
 */
#include "Design/window/WindowStyle.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

namespace ravix {

namespace {

constexpr Qt::WindowFlags buttonHints =
        Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint;

// Without CustomizeWindowHint a normal window gets all the window manager's buttons.
bool hasAllButtons(const QWindow& window)
{
    const Qt::WindowFlags flags = window.flags();
    if (window.type() != Qt::Window)
        return false;
    if (!flags.testFlag(Qt::CustomizeWindowHint))
        return true;
    return (flags & buttonHints) == buttonHints;
}

} // namespace

void WindowStyle::setContentSize(QWindow* window, QSize size)
{
    // A size with a zero or negative side counts as empty and changes nothing.
    if (!window || size.isEmpty())
        return;
    const bool fixed = window->minimumSize() == window->maximumSize();
    if (fixed) {
        // Growing first and shrinking after keeps minimum ≤ maximum at every step.
        window->setMaximumSize(window->maximumSize().expandedTo(size));
        // From a fixed 400×300 to 300×500, the maximum is 400×500 by now; the minimum becomes
        // 300×500 and the maximum then follows.
        window->setMinimumSize(size);
        window->setMaximumSize(size);
    } else {
        window->setMinimumSize(window->minimumSize().boundedTo(size));
        window->setMaximumSize(window->maximumSize().expandedTo(size));
    }
    window->resize(size);
}

void WindowStyle::setWindowMinController()
{
    // Runs from the event loop, so the window is looked up then and not now; value(0) gives null
    // when there is none, which styleWindow() ignores.
    QMetaObject::invokeMethod(
            qApp, [] { styleWindow(QGuiApplication::topLevelWindows().value(0)); }, Qt::QueuedConnection);
}

void WindowStyle::styleWindow(QWindow* window)
{
    if (!window || !hasAllButtons(*window))
        return;
    Qt::WindowFlags flags = window->flags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    flags |= Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint;
    // With the maximise hint gone, a second call fails hasAllButtons() and leaves the window as it
    // is.
    flags &= ~Qt::WindowMaximizeButtonHint;
    window->setFlags(flags);
}

void WindowStyleQml::setContentSize(QWindow* window, int width, int height) const
{
    WindowStyle::setContentSize(window, QSize(width, height));
}

} // namespace ravix
