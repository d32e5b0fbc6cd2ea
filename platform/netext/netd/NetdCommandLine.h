#pragma once

#include <QString>
#include <QStringList>

#include <chrono>

class QCoreApplication;

namespace ravix::platform {

// What ravix-netd is asked to do, as its command line says.
struct NetdCommandLine
{
    enum class Verb {
        Serve,         // run the service
        Ask,           // ask the running service (list, stop ID, remove ID)
        LiftBlock,     // --lift-block
        BlockFromBoot, // --block-from-boot
    };

    Verb verb = Verb::Serve;
    QStringList askArguments; // Verb::Ask: the command and its id
    QString socket;
    QString state;
    QString group;
    QString provider; // empty: ravix-tunnel beside the daemon
    QString resolvConf;
    QString resolverUpstream;
    QString viciSocket;
    QString systemBus;
    QString tunnelGroup;
    QString storeBase;
    QString runtime;
    QString blockHolder;
    std::chrono::milliseconds stopGrace{5000};
    std::chrono::milliseconds firstRestartDelay{1000};
    std::chrono::milliseconds messageTimeout{8000};
    std::chrono::milliseconds frameDeadline{10000};
    bool noKillSwitch = false;
    bool providersAsRoot = false;
};

// Reads the application's arguments; --help, --version and a wrong option print and exit.
NetdCommandLine parseNetdCommandLine(const QCoreApplication& app);

} // namespace ravix::platform
