#include "RAVIX/ApplicationMain.h"

#include <QApplication>
#include <QQuickWindow>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "Design/web_views/WebSupportHook.h"
#include "RAVIX/core/Common/AppInfo.h"
#include "RAVIX/core/Root/AppWindow.h"
#include "RAVIX/core/StartUp/MainApp.h"
#include "RAVIX/core/StartUp/SingleInstance.h"
#include "RAVIX/core/Tray/StatusBarController.h"
#include "platform/crypto/TlsLibrary.h"
#include "platform/desktop/SceneGraphChoice.h"
#include "platform/log/Log.h"
#include "shared/BundleIdentifier.h"

namespace ravix {

namespace {

int signalPipe[2] = {-1, -1};

void onQuitSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM (the desktop's logout) and SIGINT end the event loop, so that everything is written out as at
// Exit.
void quitOnSignals(QCoreApplication& app)
{
    if (::pipe2(signalPipe, O_CLOEXEC) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    (void)std::signal(SIGTERM, onQuitSignal);
    (void)std::signal(SIGINT, onQuitSignal);
}

// Where the software renderer draws, the X server is kept from offering OpenGL to this process; the
// application object still asks for the context the web engine shares and is told there is none. That is
// what was chosen, so it is logged as information, not as a fault.
QtMessageHandler g_logHandler = nullptr;
constexpr char kNoOpenGLContext[] = "QXcbIntegration: Cannot create platform OpenGL context";

void softwarePathMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String(kNoOpenGLContext))) {
        platform::Log::write(platform::LogLevel::Info, "Qt", context.category ? context.category : "default",
                message.toStdString() + " (none wanted: the software renderer draws)");
        return;
    }
    g_logHandler(type, context, message);
}

} // namespace

int runApplication(int argc, char** argv, const std::function<void(MainApp&)>& started)
{
    platform::keepTlsLibraryUntilExit();
    auto drawing = platform::SceneGraphChoice::forProcess(argc, argv);
    // No OpenGL on the X server for this process where the software renderer draws: the context the web
    // engine shares is then made without loading the OpenGL driver (and is not used). Only the application
    // object reads the variable, so the programs this one starts do not inherit it.
    const bool noXOpenGL = drawing.software && !qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION");
    if (drawing.software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    if (noXOpenGL)
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    WebSupportHook::prepareBeforeApplication(); // loads nothing: the engine comes with the first web view
    // From the start, so that what the application object says goes to our log as well.
    platform::Log::installQtMessageHandler();
    if (noXOpenGL)
        g_logHandler = qInstallMessageHandler(softwarePathMessages);
    QApplication app(argc, argv); // widgets: the tray's menu
    drawing.xConnection.reset();  // the application's own connection is up
    if (noXOpenGL) {
        qInstallMessageHandler(g_logHandler);
        qunsetenv("QT_XCB_GL_INTEGRATION");
    }
    WebSupportHook::installLibrary(QCoreApplication::applicationDirPath() + QLatin1Char('/')
            + QLatin1String(WebSupportHook::libraryName));
    QCoreApplication::setApplicationName(QString::fromStdString(bundleDisplayName()));
    QCoreApplication::setApplicationVersion(
            QString::fromStdString(BundleInfo::main().shortVersion.value_or("")));
    // The tray decides what closing the window means (StatusBarController).
    QGuiApplication::setQuitOnLastWindowClosed(false);
    const platform::Logger logger("RAVIX", "MainApp");
    if (drawing.software)
        logger.info("the window draws with Qt Quick's software renderer: %s", drawing.reason);

    QString error;
    const auto options = MainAppOptions::parse(app.arguments(), error);
    if (!options) {
        (void)std::fprintf(stderr, "%s\n", qPrintable(error));
        return app.arguments().contains(QStringLiteral("--help"))
                        || app.arguments().contains(QStringLiteral("-h"))
                ? 0
                : 2;
    }

    // One application per member: a second start shows the first one's window and ends.
    SingleInstance instance(SingleInstance::defaultFolder(),
            QString::fromLatin1(kApplicationBundleIdentifier));
    if (!instance.acquire()) {
        if (instance.askRunningToShow()) {
            logger.info("RAVIX already runs: its window was brought to the front");
            return 0;
        }
        logger.error("RAVIX already runs but does not answer");
        return 1;
    }

    MainApp mainApp(*options);
    if (!mainApp.start())
        return 1;
    QObject::connect(&instance, &SingleInstance::showRequested, &mainApp.window(), [&mainApp, &logger] {
        logger.info("another start asked for the window");
        mainApp.window().raise();
    });
    QObject::connect(&mainApp.statusBar(), &StatusBarController::quitRequested, &app, &QCoreApplication::quit,
            Qt::QueuedConnection);
    quitOnSignals(app);
    if (started)
        started(mainApp);
    return app.exec();
}

} // namespace ravix
