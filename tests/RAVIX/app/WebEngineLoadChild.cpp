// The application as `ravix` runs it, which reports whether Qt WebEngine is in the process before and
// after its first web view: once the login screen shows it prints "before=<0|1>", opens the receipt
// popup (a web view of `RAVIX_TEST_WEB_PAGE`), prints "after=<0|1>" once the view's engine exists and
// ends. RavixProcessTest runs it.

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include "RAVIX/ApplicationMain.h"
#include "RAVIX/core/State/AppManager.h"
#include "RAVIX/core/Common/AppServices.h"
#include "RAVIX/core/Root/AppWindow.h"
#include "RAVIX/core/StartUp/MainApp.h"
#include "RAVIX/core/Navigation/NavigationManager.h"
#include "RAVIX/core/Popup/PopupType.h"
#include "testbed/window/WindowDriver.h"
#include "tests/RAVIX/app/LoadChild.h"

Q_IMPORT_QML_PLUGIN(DesignPlugin)
Q_IMPORT_QML_PLUGIN(RAVIXPlugin)

namespace ravix::test {
namespace {

bool webEngineMapped()
{
    return ravix::test::libraryMapped("libQt6WebEngineCore.so");
}

} // namespace
} // namespace ravix::test

using namespace ravix::test;

int main(int argc, char** argv)
{
    return ravix::runApplication(argc, argv, [](ravix::MainApp& app) {
        QQuickWindow* window = app.window().window();
        auto* poll = new QTimer(window);
        poll->setInterval(50);
        QObject::connect(poll, &QTimer::timeout, window, [&app, window, poll, opened = false]() mutable {
            if (!opened) {
                if (app.services().manager.rootView() != ravix::RootStatus::login)
                    return;
                opened = true;
                reportFlag("before", webEngineMapped());
                app.services().navigation.pushPopup(
                        ravix::PopupType::reciept(qEnvironmentVariable("RAVIX_TEST_WEB_PAGE")));
                return;
            }
            QQuickItem* page =
                    ravix::test::WindowDriver::findIn(window->contentItem(), QStringLiteral("receiptPage"));
            if (!page || !page->property("engineView").value<QObject*>())
                return;
            poll->stop();
            reportFlag("after", webEngineMapped());
            QCoreApplication::quit();
        });
        poll->start();
    });
}
