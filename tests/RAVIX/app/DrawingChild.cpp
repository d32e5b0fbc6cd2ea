// The application as `ravix` runs it, which reports how its window draws once the login screen shows:
// "software=<0|1>" (Qt Quick's software renderer) and "gl-driver=<0|1>" (Mesa's OpenGL driver in the
// process), then ends. RavixProcessTest runs it on an X server.

#include <QCoreApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include "RAVIX/ApplicationMain.h"
#include "RAVIX/core/State/AppManager.h"
#include "RAVIX/core/Common/AppServices.h"
#include "RAVIX/core/Root/AppWindow.h"
#include "RAVIX/core/StartUp/MainApp.h"
#include "tests/RAVIX/app/LoadChild.h"

Q_IMPORT_QML_PLUGIN(DesignPlugin)
Q_IMPORT_QML_PLUGIN(RAVIXPlugin)

int main(int argc, char** argv)
{
    return ravix::runApplication(argc, argv, [](ravix::MainApp& app) {
        QQuickWindow* window = app.window().window();
        auto* poll = new QTimer(window);
        poll->setInterval(50);
        QObject::connect(poll, &QTimer::timeout, window, [&app, window, poll] {
            if (app.services().manager.rootView() != ravix::RootStatus::login || !window->rendererInterface())
                return;
            poll->stop();
            using ravix::test::libraryMapped;
            ravix::test::reportFlag("software",
                    window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software);
            ravix::test::reportFlag("gl-driver",
                    libraryMapped("libGLX_mesa.so") || libraryMapped("swrast_dri.so")
                            || libraryMapped("libLLVM"));
            QCoreApplication::quit();
        });
        poll->start();
    });
}
