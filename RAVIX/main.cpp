/*
 * Starts the application in a fixed order: options, the single-instance check, the main
 * application, then the event loop. A start that ends early reports why by its exit code: 0 for a
 * help request or a hand-over to the running instance, 2 for unusable options, 1 when the running
 * instance does not answer or the main application fails to start.
 */
#include <QCoreApplication>
#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

#include "Design/web/WebEngineSupport.h"
#include "RAVIX/core/AppInfo.h"
#include "RAVIX/core/AppWindow.h"
#include "RAVIX/core/MainApp.h"
#include "RAVIX/core/SingleInstance.h"
#include "platform/log/Log.h"
#include "tunnel_provider/BundleIdentifier.h"

// Static QML plugins need this import, or the linker may leave out their registration.
Q_IMPORT_QML_PLUGIN(DesignPlugin)
Q_IMPORT_QML_PLUGIN(RAVIXPlugin)

int main(int argc, char* argv[])
{
    ravix::WebEngineSupport::initializeBeforeApplication(); // starts nothing until a web view is made
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromStdString(ravix::bundleDisplayName()));
    QCoreApplication::setApplicationVersion(QString::fromStdString(ravix::BundleInfo::main().shortVersion.value_or("")));
    ravix::platform::Log::installQtMessageHandler();
    const ravix::platform::Logger logger("RAVIX", "MainApp");

    QString error;
    const auto options = ravix::MainAppOptions::parse(app.arguments(), error);
    // A help request also ends up here without options, so the arguments are searched again to
    // tell it (0) from a mistake (2).
    if (!options) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return app.arguments().contains(QStringLiteral("--help")) || app.arguments().contains(QStringLiteral("-h")) ? 0 : 2;
    }

    // One application per member: a second start shows the first one's window and ends.
    ravix::SingleInstance instance(ravix::SingleInstance::defaultFolder(), QString::fromLatin1(ravix::kApplicationBundleIdentifier));
    if (!instance.acquire()) {
        if (instance.askRunningToShow()) {
            logger.info("RAVIX already runs: its window was brought to the front");
            return 0;
        }
        logger.error("RAVIX already runs but does not answer");
        return 1;
    }

    // Declared after the instance, so it is destroyed first and the instance outlives it.
    ravix::MainApp mainApp(*options);
    if (!mainApp.start())
        return 1;
    QObject::connect(&instance, &ravix::SingleInstance::showRequested, &mainApp.window(), [&mainApp, &logger] {
        logger.info("another start asked for the window");
        mainApp.window().raise();
    });
    return app.exec();
}
