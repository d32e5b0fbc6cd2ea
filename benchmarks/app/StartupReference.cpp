// The start-up benchmark's reference: a bare Qt Quick window (one Window with a Rectangle and a Text,
// its QML compiled ahead of time like the application's), drawn by the renderer the application would
// choose. Run by startup_benchmark as it runs the application: it prints
// "frame=<ms> rss=<KiB> pss=<KiB> cpu=<ms>" once it has been idle for RAVIX_STARTUP_BENCHMARK_IDLE_MS
// after its first frame, and ends.

#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <ctime>

#include "benchmarks/app/ProcessFigures.h"
#include "platform/desktop/SceneGraphChoice.h"

using ravix::bench::clockMs;
using ravix::bench::memoryKiB;

int main(int argc, char** argv)
{
    // The application's choice of renderer, made the same way (software where OpenGL would be drawn on
    // the CPU, without the X server's OpenGL).
    auto drawing = ravix::platform::SceneGraphChoice::forProcess(argc, argv);
    const bool noXOpenGL = drawing.software && !qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION");
    if (drawing.software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    if (noXOpenGL)
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    QGuiApplication app(argc, argv);
    drawing.xConnection.reset();
    if (noXOpenGL)
        qunsetenv("QT_XCB_GL_INTEGRATION");

    const int idleMs = qEnvironmentVariableIntValue("RAVIX_STARTUP_BENCHMARK_IDLE_MS");
    double frame = -1;
    double cpu = -1;
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/StartupReference/StartupReference.qml")));
    auto* window = engine.rootObjects().isEmpty() ? nullptr
                                                  : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window)
        return 1;
    QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [&frame, &cpu] {
                if (frame < 0) {
                    frame = clockMs(CLOCK_MONOTONIC);
                    cpu = clockMs(CLOCK_PROCESS_CPUTIME_ID);
                }
            },
            Qt::DirectConnection);
    bool idling = false;
    QObject::connect(
            window, &QQuickWindow::frameSwapped, &app,
            [&frame, &cpu, &idling, idleMs] {
                if (idling)
                    return;
                idling = true;
                QTimer::singleShot(idleMs, [&frame, &cpu] {
                    const auto [rss, pss] = memoryKiB();
                    std::printf("frame=%.3f rss=%ld pss=%ld cpu=%.3f\n", frame, rss, pss, cpu);
                    (void)std::fflush(stdout);
                    QCoreApplication::quit();
                });
            },
            Qt::QueuedConnection);
    return app.exec();
}
