/*
 * Parses the command line once and hands it to the function its verb selects, whose result becomes
 * the exit code. Three verbs return from inside the switch; Serve leaves it and runs the daemon.
 */
#include <QCoreApplication>

#include "platform/log/Log.h"
#include "platform/netext/netd/NetdCommandLine.h"
#include "platform/netext/netd/NetdDaemon.h"
#include "platform/netext/netd/NetdVerbs.h"

using namespace ravix::platform;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Installed before parsing, so that Qt messages logged from there on take this route.
    Log::installQtMessageHandler(); // the journal, or stderr where none runs
    QCoreApplication::setApplicationName(QStringLiteral("ravix-netd"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RAVIX_VERSION));
    const NetdCommandLine line = parseNetdCommandLine(app);
    switch (line.verb) {
    case NetdCommandLine::Verb::Ask:
        return askRunningService(line);
    case NetdCommandLine::Verb::LiftBlock:
        return liftBlock(line);
    case NetdCommandLine::Verb::BlockFromBoot:
        return blockFromBoot(line);
    case NetdCommandLine::Verb::Serve:
        break;
    }
    return runNetdDaemon(line);
}
