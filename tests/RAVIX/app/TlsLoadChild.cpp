// The application as `ravix` runs it, which reports whether Qt's TLS backend is in the process at the
// window's first frame ("first-frame=<0|1>", from the render thread as the frame is swapped) and ends
// once it is there ("later=1"). RavixProcessTest runs it.

#include <QCoreApplication>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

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

} // namespace
} // namespace ravix::test

using namespace ravix::test;

int main(int argc, char** argv)
{
    return ravix::runApplication(argc, argv, [](ravix::MainApp& app) {
        QQuickWindow* window = app.window().window();
        static std::atomic<bool> framed = false;
        QObject::connect(
                window, &QQuickWindow::frameSwapped, window,
                [] {
                    if (!framed.exchange(true))
                        reportFlag("first-frame", tlsMapped());
                },
                Qt::DirectConnection);
        auto* poll = new QTimer(window);
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, window, [poll] {
            if (!framed || !tlsMapped())
                return;
            poll->stop();
            reportFlag("later", true);
            QCoreApplication::quit();
        });
        poll->start();
    });
}
