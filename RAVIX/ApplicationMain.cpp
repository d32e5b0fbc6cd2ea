#include "RAVIX/ApplicationMain.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QQuickWindow>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "Design/assets/Localization.h"
#include "Design/web_views/WebSupportHook.h"
#include "RAVIX/core/Common/AppInfo.h"
#include "RAVIX/core/Root/AppWindow.h"
#include "RAVIX/core/StartUp/MainApp.h"
#include "RAVIX/core/StartUp/SingleInstance.h"
#include "platform/crypto/TlsLibrary.h"
#include "platform/desktop/SceneGraphChoice.h"
#include "platform/log/Log.h"
#include "shared/BundleIdentifier.h"

namespace ravix {

namespace {

// How long a quit asked for by a signal may take before the process ends without it.
constexpr std::chrono::seconds kQuitGrace{4};

int signalPipe[2] = {-1, -1};
int watchdogPipe[2] = {-1, -1};
std::atomic<bool> applicationEnded{false}; // the rest of the exit is not the loop's

void onQuitSignal(int signal)
{
    const char byte = char(signal);
    [[maybe_unused]] const auto toLoop = ::write(signalPipe[1], &byte, 1);
    [[maybe_unused]] const auto toWatchdog = ::write(watchdogPipe[1], &byte, 1);
}

// Ends the process kQuitGrace after the first quit signal when it has not ended by then: the event loop
// may be held by work that does not return in time (a layout, a library call). The store stays whole
// (SQLite's journal undoes a write it cut short); what the quit would still have written (a keyring entry
// the keyring has not taken yet) is lost, and the member logs in again.
void startQuitWatchdog()
{
    if (::pipe2(watchdogPipe, O_CLOEXEC) != 0)
        return;
    std::thread([] {
        char signal = 0;
        while (::read(watchdogPipe[0], &signal, 1) < 0 && errno == EINTR) {}
        std::this_thread::sleep_for(kQuitGrace);
        if (applicationEnded)
            return;
        platform::Logger("RAVIX", "MainApp")
                .warning("RAVIX did not end within %{public}s s of the signal to quit: it ends now",
                        std::to_string(kQuitGrace.count()));
        ::_exit(128 + signal);
    }).detach();
}

// SIGTERM (the desktop's logout) and SIGINT end the event loop, so that everything is written out as at
// Exit; the watchdog ends the process should the application not end in time.
void quitOnSignals(QCoreApplication& app)
{
    if (::pipe2(signalPipe, O_CLOEXEC) != 0)
        return;
    startQuitWatchdog();
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    (void)std::signal(SIGTERM, onQuitSignal);
    (void)std::signal(SIGINT, onQuitSignal);
}

// Asks the member whether to end the RAVIX that holds the one-process lock but does not answer, and does
// so when asked to. True when this start may go on.
bool endUnansweringInstance(SingleInstance& instance)
{
    const auto text = [](const char* key) { return Localization::localized(QString::fromLatin1(key)); };
    QMessageBox question(QMessageBox::Warning, QCoreApplication::applicationName(),
            text("Second_Start_Unanswered"), QMessageBox::NoButton);
    question.setObjectName(QStringLiteral("unansweredQuestion"));
    question.setInformativeText(text("Second_Start_Unanswered_Detail"));
    QPushButton* end = question.addButton(text("Second_Start_End"), QMessageBox::DestructiveRole);
    question.addButton(text("Cancel"), QMessageBox::RejectRole);
    question.setDefaultButton(end);
    question.exec();
    if (question.clickedButton() != end)
        return false;
    if (instance.endRunning(QCoreApplication::applicationFilePath()) && instance.acquire())
        return true;
    platform::Logger("RAVIX", "MainApp").error("the RAVIX that did not answer could not be ended");
    QMessageBox::critical(nullptr, QCoreApplication::applicationName(), text("Second_Start_End_Failed"));
    return false;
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
        logger.error("RAVIX already runs but does not answer: the member is asked whether to end it");
        if (!endUnansweringInstance(instance))
            return 1;
        logger.info("the RAVIX that did not answer has ended: this start goes on");
    }

    // Destroyed after the application: from then on the watchdog leaves the exit alone.
    struct EndMark
    {
        ~EndMark() { applicationEnded = true; }
    } endMark;
    MainApp mainApp(*options);
    if (!mainApp.start())
        return 1;
    QObject::connect(&instance, &SingleInstance::showRequested, &mainApp.window(), [&mainApp, &logger] {
        logger.info("another start asked for the window");
        mainApp.window().raise();
    });
    quitOnSignals(app);
    if (started)
        started(mainApp);
    return app.exec();
}

} // namespace ravix
