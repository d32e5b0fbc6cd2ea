/*
 * Turns the process's arguments into a NetdCommandLine: it declares the options with their
 * defaults, lets QCommandLineParser process them, picks the verb and copies the values over. A
 * default given in an option's declaration overwrites the matching initializer in the struct, so
 * the times stand in both places and have to be changed together. Paths and group names are passed
 * on as typed, without a look at whether they exist.
 */
#include "platform/netext/netd/NetdCommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>

#include "platform/netext/netd/BlockHolder.h"

namespace ravix::platform {

namespace {

constexpr const char* kDefaultSocket = "/run/ravix-netd.sock";
constexpr const char* kDefaultState = "/var/lib/ravix-netd";
constexpr const char* kDefaultGroup = "ravix";
constexpr const char* kDefaultTunnelGroup = "ravix-tunnel";
constexpr const char* kDefaultRuntime = "/run/ravix";
constexpr const char* kDefaultMemberStore = "/var/lib/ravix-members";

// A time in milliseconds, at least `least`.
std::chrono::milliseconds milliseconds(const QString& value, long long least = 0)
{
    // Text that is not a number reads as 0 and is then raised to `least`: with a least of 100,
    // "abc" and "-5" both give 100 ms, while "250" stays 250 ms.
    return std::chrono::milliseconds(std::max(least, value.toLongLong()));
}

} // namespace

NetdCommandLine parseNetdCommandLine(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("RAVIX tunnel service (runs as root)"));
    parser.addHelpOption();
    // Prints the version set on the application object, so the caller has to set it before
    // parsing.
    parser.addVersionOption();
    const QCommandLineOption socket("socket", "Listen on this Unix socket.", "path", kDefaultSocket);
    const QCommandLineOption state("state", "Keep profiles and backups in this folder.", "dir",
            kDefaultState);
    const QCommandLineOption group("group", "Members of this group may use the service.", "name|gid",
            kDefaultGroup);
    const QCommandLineOption provider("provider", "Tunnel provider executable (tests only).", "path");
    // Declared without a default, so it reads as an empty string when absent; runNetdDaemon then
    // passes no --resolv-conf on to the providers.
    const QCommandLineOption resolvConf("resolv-conf", "Manage DNS through this resolv.conf file.", "path");
    const QCommandLineOption grace("stop-grace-ms", "Time a provider gets to stop before it is killed.", "ms",
            "5000");
    const QCommandLineOption backoff("restart-delay-ms", "First on-demand restart delay.", "ms", "1000");
    const QCommandLineOption message("message-timeout-ms", "Time a provider gets to answer a message.", "ms",
            "8000");
    const QCommandLineOption vici("vici-socket",
            "charon's vici socket for IKEv2 (default: the system charon).", "path");
    const QCommandLineOption systemBus("system-bus",
            "D-Bus address where logind is asked about sleep (tests only).", "address");
    // runNetdDaemon does not start the service when this group is missing or is root's, unless
    // --providers-as-root is given.
    const QCommandLineOption tunnelGroup("tunnel-group",
            "Providers and their engines run in this group; the kill switch lets its traffic out.",
            "name|gid", kDefaultTunnelGroup);
    // No value name is given, so this is a plain switch that is read with isSet() rather than
    // value().
    const QCommandLineOption noKillSwitch("no-kill-switch",
            "Never block traffic outside a tunnel (tests in the machine's own network only).");
    const QCommandLineOption storeBase("store-base", "Base folder of the members' token and status folders.",
            "dir", kDefaultMemberStore);
    const QCommandLineOption providersAsRoot("providers-as-root",
            "Providers run as root, without an identity of their own and without a system-call filter "
            "(tests with a stand-in provider only).");
    const QCommandLineOption runtime("runtime", "Base folder of the providers' runtime folders.", "dir",
            kDefaultRuntime);
    const QCommandLineOption blockHolder("block-holder",
            "The socket of ravix-block-holder, which keeps the kill switch while the service is down.",
            "path", kDefaultBlockHolderSocket);
    const QCommandLineOption liftBlock("lift-block",
            "Remove the kill switch a stopped daemon left for its next start, and exit (the service is "
            "stopped for good). Refused while a daemon runs with --state.");
    const QCommandLineOption blockFromBoot("block-from-boot",
            "Put the kill switch in place when a stored on-demand profile includes all networks, and exit "
            "(before the network comes up; the service adopts it).");
    const QCommandLineOption resolverUpstream("resolver-upstream",
            "The upstream list of the stub resolver that resolv.conf names (tests only).", "path");
    const QCommandLineOption frame("frame-timeout-ms", "Time a client gets to send a frame it has begun.",
            "ms", "10000");
    // An option that is declared above but left out of this list is rejected by process() as
    // unknown, so a new option needs an entry here as well as a line that copies it below.
    parser.addOptions({socket, state, group, provider, resolvConf, grace, backoff, message, vici, systemBus,
            tunnelGroup, noKillSwitch, storeBase, providersAsRoot, runtime, blockHolder, liftBlock, frame,
            resolverUpstream, blockFromBoot});
    // This only feeds the help text; the parser accepts other words too. The command and its
    // number of arguments are checked in runNetdAdminCommand.
    parser.addPositionalArgument("command",
            "Ask the running service instead of being it: list (every member's tunnels, as root), stop ID, "
            "remove ID.",
            "[list | stop ID | remove ID]");
    // Has to come before the reads below: value() and isSet() know nothing of the arguments until
    // they have been processed.
    parser.process(app);

    NetdCommandLine line;
    line.askArguments = parser.positionalArguments();
    // The first match wins: a positional word outranks both switches, and --lift-block outranks
    // --block-from-boot, so "--lift-block list" only asks the running service. A mistyped command
    // also selects Ask and so does not start a second daemon. With none of the three, the verb
    // stays Serve.
    if (!line.askArguments.isEmpty())
        line.verb = NetdCommandLine::Verb::Ask;
    else if (parser.isSet(liftBlock))
        line.verb = NetdCommandLine::Verb::LiftBlock;
    else if (parser.isSet(blockFromBoot))
        line.verb = NetdCommandLine::Verb::BlockFromBoot;
    // Relative paths are still relative here; runNetdDaemon makes those of the provider, the store
    // base and the runtime folder absolute.
    line.socket = parser.value(socket);
    line.state = parser.value(state);
    line.group = parser.value(group);
    line.provider = parser.value(provider);
    line.resolvConf = parser.value(resolvConf);
    line.resolverUpstream = parser.value(resolverUpstream);
    line.viciSocket = parser.value(vici);
    line.systemBus = parser.value(systemBus);
    line.tunnelGroup = parser.value(tunnelGroup);
    line.storeBase = parser.value(storeBase);
    line.runtime = parser.value(runtime);
    line.blockHolder = parser.value(blockHolder);
    line.stopGrace = std::chrono::milliseconds(parser.value(grace).toLongLong());
    // This time and the two after it have a floor of 100 ms, so "--restart-delay-ms 0" gives 100
    // ms and not an immediate restart.
    line.firstRestartDelay = milliseconds(parser.value(backoff), 100);
    line.messageTimeout = milliseconds(parser.value(message), 100);
    line.frameDeadline = milliseconds(parser.value(frame), 100);
    line.noKillSwitch = parser.isSet(noKillSwitch);
    line.providersAsRoot = parser.isSet(providersAsRoot);
    return line;
}

} // namespace ravix::platform
