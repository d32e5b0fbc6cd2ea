// The application as `ravix` runs it, which reports whether Qt's TLS backend is in the process at the
// window's first frame ("first-frame=<0|1>", from the render thread as the frame is swapped) and ends
// once it is there ("later=1"). RavixProcessTest runs it.

#include <QCoreApplication>
#include <QFile>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <atomic>
#include <cstdio>

#include "RAVIX/ApplicationMain.h"
#include "RAVIX/core/AppWindow.h"
#include "RAVIX/core/MainApp.h"

Q_IMPORT_QML_PLUGIN(DesignPlugin)
Q_IMPORT_QML_PLUGIN(RAVIXPlugin)

namespace {

bool tlsMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libqopensslbackend.so");
}

void report(const char* what, bool value)
{
    std::printf("%s=%d\n", what, value ? 1 : 0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    return ravix::runApplication(argc, argv, [](ravix::MainApp& app) {
        QQuickWindow* window = app.window().window();
        static std::atomic<bool> framed = false;
        QObject::connect(
                window, &QQuickWindow::frameSwapped, window,
                [] {
                    if (!framed.exchange(true))
                        report("first-frame", tlsMapped());
                },
                Qt::DirectConnection);
        auto* poll = new QTimer(window);
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, window, [poll] {
            if (!framed || !tlsMapped())
                return;
            poll->stop();
            report("later", true);
            QCoreApplication::quit();
        });
        poll->start();
    });
}
