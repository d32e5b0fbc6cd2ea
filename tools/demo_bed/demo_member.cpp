// The application as the demo's member runs it when nobody sits at a display: `ravix` itself, with its
// command line, which also types the demo member's login into the login screen and presses the button
// once, as a member would. The login comes from RAVIX_DEMO_MEMBER_ID and RAVIX_DEMO_MEMBER_PASSWORD.
// Prints "demo_member: logged in" when the main frame shows, and ends like `ravix` (SIGTERM, SIGINT).

#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

#include "RAVIX/ApplicationMain.h"
#include "RAVIX/core/AppManager.h"
#include "RAVIX/core/AppServices.h"
#include "RAVIX/core/AppWindow.h"
#include "RAVIX/core/LoginViewModel.h"
#include "RAVIX/core/MainApp.h"

Q_IMPORT_QML_PLUGIN(DesignPlugin)
Q_IMPORT_QML_PLUGIN(RAVIXPlugin)

namespace {

QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    for (QQuickItem* child : root->childItems()) {
        if (!child->isVisible())
            continue;
        if (child->objectName() == name)
            return child;
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

void logInOnce(ravix::MainApp& app)
{
    auto* timer = new QTimer(&app.window());
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, timer, [&app, timer, pressed = false]() mutable {
        QQuickItem* content = app.window().window()->contentItem();
        if (app.services().manager.rootView() == ravix::RootStatus::navigation && findItem(content, "mainFrame")) {
            std::printf("demo_member: logged in\n");
            std::fflush(stdout);
            timer->stop();
            return;
        }
        if (pressed)
            return;
        QQuickItem* screen = findItem(content, "login");
        auto* model = screen ? qobject_cast<ravix::LoginViewModel*>(screen->property("viewModel").value<QObject*>())
                             : nullptr;
        if (!model || app.services().manager.isRootPopup())
            return;
        model->setTextID(qEnvironmentVariable("RAVIX_DEMO_MEMBER_ID"));
        model->setTextPassword(qEnvironmentVariable("RAVIX_DEMO_MEMBER_PASSWORD"));
        model->login();
        pressed = true;
    });
    timer->start();
}

} // namespace

int main(int argc, char* argv[])
{
    return ravix::runApplication(argc, argv, logInOnce);
}
