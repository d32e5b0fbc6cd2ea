/*
 * Runs the backend simulator as a command-line program. main() checks the options, prepares the
 * state directory, starts the simulator and its control socket, and publishes the base URL last,
 * so that a reader who finds that file can use everything else. It then sits in the Qt event loop
 * until SIGTERM or SIGINT arrives; the handler passes the signal into the loop through a pipe, and
 * the base URL file is removed on the way out. A failure before the loop prints one line to
 * standard error and gives exit status 1.
 */
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include "platform/crypto/TlsLibrary.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FileError.h"
#include "platform/files/PrivateDirectory.h"
#include "tools/backend_sim/BackendSim.h"
#include "tools/backend_sim/ControlServer.h"

namespace {

// The help text and the --state-dir description spell these names out again, so a rename has to be
// made there too.
constexpr const char* caFileName = "ca.pem";
constexpr const char* controlSocketName = "control.sock";
constexpr const char* baseUrlFileName = "base-url";

// Shown by --help. As a raw string it keeps the quotes and line breaks of the JSON samples as
// typed, but a closing parenthesis followed directly by a double quote would end it.
constexpr const char* description =
        R"(Local HTTPS stand-in for the VPN service's backend, for tests and the demo.

Listens on one host address only (never 0.0.0.0). At start it makes a self-signed certificate
and writes into the state directory (created with mode 0700):
  ca.pem        the certificate to trust (PEM)
  control.sock  the control socket (mode 0600; only the same user or root may talk to it)
  base-url      the base URL, written last: when it exists the simulator is ready
It also prints the base URL as the first line of standard output.

The control socket takes one JSON object per line and answers one JSON line per command,
{"ok":true,...} or {"ok":false,"error":"..."}:
  {"command":"ping"}                                   -> {"ok":true,"baseUrl":"https://..."}
  {"command":"script","method":"GET","path":"/api/v1/member","times":1,
   "answer":{"status":500,"headers":[["X-Name","value"]],"body":"text" | "bodyBase64":"...",
             "delayMs":0,"drop":false,
             "fill":{"at":9,"count":60000000,"byte":"x"},  count bytes inserted at "at"
             "compression":"none"|"gzip"|"deflate",
             "chunkBytes":1024,"chunkIntervalMs":100,       the body's pace
             "closeAfter":false}}                          close after the body; no Content-Length
                                                        times: a count, -1 (default) = unlimited
  {"command":"requests"}  -> {"ok":true,"requests":[{"method","path","query","headers":[[n,v]],
                                                     "body","bodyBase64"}]}
  {"command":"reset"}     scripts, request log, tokens and data set back to the defaults
  {"command":"set-connect-info","type":"ovpn"|"ikev2",
   "connectInfo":{"pip","sip","aid","apw","cert","status"}}
  {"command":"set-member","id":"...","password":"...","memberType":"main"}
  {"command":"set-service","service":{"subId":"...","srvType":"dynamic",...}}
  {"command":"set-app-version","version":"1.2.0"}
  {"command":"issue-tokens"} -> {"ok":true,"accessToken":"...","refreshToken":"..."}
  {"command":"revoke-tokens"}

--connect-info FILE: a JSON object {"ovpn":{...},"ikev2":{...}} with the connect-info objects
above; it is applied at start and again after every reset.)";

// Read end first, write end second. Global because a signal handler receives no context of its
// own.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where most library and Qt calls are forbidden; write() is one of the few
// allowed. The byte's value carries no meaning, its arrival does.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// Splits at the last colon, so that the colons of an IPv6 address stay in the host. For
// "[::1]:8443" the split is at index 5, the brackets are dropped, and the results are ::1 and
// 8443. `port` is set only on success.
bool parseListen(const QString& text, QHostAddress& address, quint16& port)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    // Refuses both a missing colon (-1) and an empty host (0).
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint value = text.mid(colon + 1).toUInt(&ok);
    // Parsed as a wider type first, so that 65536 is refused here and not wrapped to 0 by the cast
    // below.
    if (!ok || value > 65535 || !address.setAddress(host))
        return false;
    port = static_cast<quint16>(value);
    return true;
}

// Turns the FileError exception into a false return with a message, so that main() can chain it
// with other checks. `error` must not be null. Mode 0644 lets other users read the file, as far as
// the directory lets them reach it.
bool writeFile(const QString& path, const QByteArray& bytes, QString* error)
{
    try {
        ravix::platform::writeFileAtomically(path, bytes, ravix::platform::WriteRules{0644});
    } catch (const ravix::platform::FileError& failure) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, QString::fromStdString(failure.what()));
        return false;
    }
    return true;
}

// Returns the exit status, so that main() can report and leave in one statement.
int fail(const QString& message)
{
    (void)std::fprintf(stderr, "backend_sim: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    ravix::platform::keepTlsLibraryUntilExit();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("backend_sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(description));
    parser.addHelpOption();
    const QCommandLineOption listenOption(QStringLiteral("listen"),
            QStringLiteral("Address and port to listen on (port 0 picks one)."), QStringLiteral("ADDR:PORT"),
            QStringLiteral("127.0.0.1:0"));
    const QCommandLineOption stateOption(QStringLiteral("state-dir"),
            QStringLiteral("Directory for ca.pem, control.sock and base-url (required)."),
            QStringLiteral("DIR"));
    const QCommandLineOption connectInfoOption(QStringLiteral("connect-info"),
            QStringLiteral("JSON file with the connect info per connection kind."), QStringLiteral("FILE"));
    const QCommandLineOption nameOption(QStringLiteral("name"),
            QStringLiteral("A host name the certificate names too (repeatable)."), QStringLiteral("NAME"));
    parser.addOptions({listenOption, stateOption, connectInfoOption, nameOption});
    // Handles --help and unknown options itself by ending the process, so the code below sees only
    // options that parsed.
    parser.process(app);

    QHostAddress address;
    quint16 port = 0;
    if (!parseListen(parser.value(listenOption), address, port))
        return fail(QStringLiteral("--listen wants ADDR:PORT, e.g. 127.0.0.1:0 or [::1]:8443"));
    if (!parser.isSet(stateOption))
        return fail(QStringLiteral("--state-dir is required"));
    const QString stateDir = QDir(parser.value(stateOption)).absolutePath();
    try {
        // Creates the parents only: for /tmp/a/state this makes /tmp/a. The last directory is left
        // to PrivateDirectory.
        if (!QDir().mkpath(QFileInfo(stateDir).path()))
            return fail(QStringLiteral("cannot create the state directory %1").arg(stateDir));
        ravix::platform::PrivateDirectory::open(stateDir);
    } catch (const ravix::platform::FileError& error) {
        return fail(QStringLiteral("cannot create the state directory %1: %2")
                            .arg(stateDir, QString::fromStdString(error.what())));
    }
    // A file left by an earlier run would announce readiness too soon, so it goes before anything
    // is started.
    QFile::remove(QDir(stateDir).filePath(QString::fromLatin1(baseUrlFileName)));

    std::map<std::string, ravix::tools::ConnectInfo> baseline;
    // Loaded before the simulator starts, so that an unreadable file ends the program before it
    // listens.
    if (parser.isSet(connectInfoOption)) {
        QString error;
        auto loaded = ravix::tools::loadConnectInfoFile(parser.value(connectInfoOption), &error);
        if (!loaded)
            return fail(error);
        baseline = std::move(*loaded);
    }

    ravix::tools::BackendSim sim;
    if (!sim.start(address, port, parser.values(nameOption)))
        return fail(sim.error());
    // Declared after `sim`, which it is given, and therefore destroyed before it.
    ravix::tools::ControlServer control(sim, std::move(baseline));
    // Applied before the control socket opens, so that the first command already meets the data
    // from --connect-info.
    control.applyBaseline();

    QString error;
    const QDir dir(stateDir);
    // The certificate is written first, and the socket is opened only if that worked; either
    // failure leaves its text in `error`.
    if (!writeFile(dir.filePath(QString::fromLatin1(caFileName)), sim.caCertificate().toPem(), &error)
            || !control.listen(dir.filePath(QString::fromLatin1(controlSocketName)), &error))
        return fail(error);
    const QByteArray baseUrl = sim.baseUrl().toString().toUtf8();
    if (!writeFile(dir.filePath(QString::fromLatin1(baseUrlFileName)), baseUrl + '\n', &error))
        return fail(error);

    // The pipe must exist before the handlers are installed, or an early signal would write to
    // descriptor -1. O_CLOEXEC keeps both ends out of programs this process might execute.
    if (::pipe2(signalPipe, O_CLOEXEC) != 0)
        return fail(QStringLiteral("cannot create the signal pipe"));
    (void)std::signal(SIGTERM, onSignal);
    (void)std::signal(SIGINT, onSignal);
    // Moves the signal into normal code: the byte makes the read end readable, the notifier fires
    // in the event loop, and quit() makes exec() return. The byte is not read, since the first
    // activation already ends the loop.
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    // Flushed at once because output to a pipe is buffered in blocks, and a parent process waiting
    // for this line would otherwise not see it while the loop runs.
    std::printf("%s\n", baseUrl.constData());
    (void)std::fflush(stdout);
    const int status = app.exec();
    // Withdraws the ready sign once requests are no longer served.
    QFile::remove(dir.filePath(QString::fromLatin1(baseUrlFileName)));
    return status;
}
