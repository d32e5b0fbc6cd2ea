/*
 * Loads the root QML screen with its controller and holds the window that comes out of it at a
 * fixed size. The size follows the manager's current root view: it is applied once after loading
 * and again at each change of that view. When loading fails the window pointer stays null, and
 * sizing, showing and raising then do nothing.
 */
#include "RAVIX/core/AppWindow.h"

#include <QWindow>

#include "Design/KitNetwork.h"
#include "RAVIX/core/AppManager.h"
#include "RAVIX/core/AppServices.h"
#include "RAVIX/core/RootController.h"

namespace ravix {

namespace {

constexpr int kUnlimited = (1 << 24) - 1; // Qt's largest window size

} // namespace

AppWindow::AppWindow(AppServices& services, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_root(std::make_unique<RootController>(services))
{
    KitNetworkAccessManager::install(m_engine);      // remote images: https only, bounded in time
    m_engine.addImportPath(QStringLiteral("qrc:/")); // Qt 6.4 keeps the modules' qmldir files at qrc:/<URI>/
    // Has to come before load(), which creates the root object with these properties.
    m_engine.setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(m_root.get())}});
    m_engine.load(QUrl(QString::fromLatin1(kRootUrl)));
    const auto roots = m_engine.rootObjects();
    // The cast also gives null when the root object is not a window, so that case ends as a failed
    // load too.
    m_window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    if (!m_window) {
        m_logger.error("the root screen did not load");
        return;
    }
    m_window->setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    applySize();
    connect(&m_services.manager, &AppManager::rootViewChanged, this, &AppWindow::applySize);
    connect(m_window, &QWindow::visibleChanged, this, [this](bool visible) {
        // Hiding and showing the window again changes its visibility too; the flag keeps
        // firstShown() to the first time.
        if (visible && !m_shown) {
            m_shown = true;
            emit firstShown();
        }
    });
}

AppWindow::~AppWindow() = default;

void AppWindow::applySize()
{
    if (!m_window)
        return;
    const QSize size = RootController::windowSize(m_services.manager.rootView());
    // The limits first: a fixed window cannot be resized past its old ones.
    m_window->setMinimumSize(QSize(0, 0));
    m_window->setMaximumSize(QSize(kUnlimited, kUnlimited));
    m_window->resize(size);
    // Equal limits on both sides take resizing away from the user until the next call lifts them.
    m_window->setMinimumSize(size);
    m_window->setMaximumSize(size);
}

void AppWindow::show()
{
    if (m_window)
        m_window->show();
}

void AppWindow::raise()
{
    if (!m_window)
        return;
    // Clears the minimised bit alone, so a state such as maximised that is set beside it survives.
    if (m_window->windowStates() & Qt::WindowMinimized)
        m_window->setWindowStates(m_window->windowStates() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

} // namespace ravix
