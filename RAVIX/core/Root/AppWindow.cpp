/*
 * Loads the root QML screen into an engine of its own, keeps the window that comes out of it and
 * shows or raises that window on request. The constructor prepares the engine before it loads, and
 * a failed load leaves m_window null, which show() and raise() take as nothing to do.
 */
#include "RAVIX/core/Root/AppWindow.h"

#include <QWindow>

#include "Design/images/KitNetwork.h"
#include "RAVIX/core/State/AppManager.h"
#include "RAVIX/core/Common/AppServices.h"
#include "RAVIX/core/Root/RootController.h"

namespace ravix {

AppWindow::AppWindow(AppServices& services, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_root(std::make_unique<RootController>(services))
{
    KitNetworkAccessManager::install(m_engine);      // remote images: https only, bounded in time
    m_engine.addImportPath(QStringLiteral("qrc:/")); // Qt 6.4 keeps the modules' qmldir files at qrc:/<URI>/
    // Initial properties count only for a later load(), so this must come first. m_root is
    // declared before m_engine and so is destroyed after it, when the QML objects that use the
    // controller are gone.
    m_engine.setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(m_root.get())}});
    m_engine.load(QUrl(QString::fromLatin1(kRootUrl)));
    const auto roots = m_engine.rootObjects();
    m_window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    if (!m_window) {
        m_logger.error("the root screen did not load");
        return;
    }
    connect(m_window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (visible && !m_shown) {
            m_shown = true;
            emit firstShown();
        }
    });
}

AppWindow::~AppWindow() = default;

void AppWindow::show()
{
    if (!m_window)
        return;
    m_window->show();
    m_window->requestActivate(); // the keys go to the window from the start (the login form's fields)
}

void AppWindow::raise()
{
    if (!m_window)
        return;
    // Only the minimised bit is cleared, so a window that is also maximised keeps that state.
    if (m_window->windowStates() & Qt::WindowMinimized)
        m_window->setWindowStates(m_window->windowStates() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

} // namespace ravix
