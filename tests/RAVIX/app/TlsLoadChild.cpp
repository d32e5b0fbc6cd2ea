// The application as `ravix` runs it, which reports what waits for the window's first frame: whether
// Qt's TLS backend and the keyring's library (libsecret) are in the process at that frame
// ("first-frame=<0|1>", "keyring-first-frame=<0|1>") and whether the kit's font faces are registered
// ("fonts-first-frame=<0|1>"), from the render thread as the frame is swapped; whether the tray's menu
// exists once the application has started ("tray-at-start=<0|1>"); and ends once all four are there
// ("later=1"). RavixProcessTest runs it.

#include <QApplication>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <QWidget>

#include <algorithm>
#include <atomic>

#include "RAVIX/ApplicationMain.h"
#include "RAVIX/core/Root/AppWindow.h"
#include "RAVIX/core/StartUp/MainApp.h"
#include "tests/RAVIX/app/LoadChild.h"

Q_IMPORT_QML_PLUGIN(DesignPlugin)
Q_IMPORT_QML_PLUGIN(RAVIXPlugin)

namespace ravix::test {
namespace {

bool tlsMapped()
{
    return ravix::test::libraryMapped("libqopensslbackend.so");
}

bool keyringMapped()
{
    return ravix::test::libraryMapped("libsecret-1.so");
}

// The process registers no font of its own but the kit's.
bool fontsRegistered()
{
    return !QFontDatabase::applicationFontFamilies(0).isEmpty();
}

bool trayMade()
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    return std::any_of(widgets.begin(), widgets.end(),
            [](const QWidget* widget) { return widget->objectName() == QLatin1String("trayMenu"); });
}

} // namespace
} // namespace ravix::test

using namespace ravix::test;

int main(int argc, char** argv)
{
    return ravix::runApplication(argc, argv, [](ravix::MainApp& app) {
        QQuickWindow* window = app.window().window();
        reportFlag("tray-at-start", trayMade());
        static std::atomic<bool> framed = false;
        QObject::connect(
                window, &QQuickWindow::frameSwapped, window,
                [] {
                    if (framed.exchange(true))
                        return;
                    reportFlag("first-frame", tlsMapped());
                    reportFlag("keyring-first-frame", keyringMapped());
                    reportFlag("fonts-first-frame", fontsRegistered());
                },
                Qt::DirectConnection);
        auto* poll = new QTimer(window);
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, window, [poll] {
            if (!framed || !tlsMapped() || !keyringMapped() || !trayMade() || !fontsRegistered())
                return;
            poll->stop();
            reportFlag("later", true);
            QCoreApplication::quit();
        });
        poll->start();
    });
}
