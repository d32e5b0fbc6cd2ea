/*
 * Runs the backend_sim executable as a child process and checks what another process sees of it:
 * the base URL on standard output, the files in its state directory, the HTTPS answers and the
 * control socket. SimProcess starts the program and sends it commands, one JSON line each way. The
 * tests wait for the base URL before they use the control socket or the CA file. The last group
 * starts the program with bad arguments and expects it to exit with a message.
 */
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "testbed/BinDir.h"
#include "testbed/TiedChild.h"
#include "tests/tools/backend_sim/HttpsClient.h"

namespace ravix::test {

using Json = nlohmann::json;

namespace {

QString simProgram()
{
    return ravix::test::binPath(QStringLiteral("backend_sim"));
}

// The executable in a state directory of its own, stopped with SIGTERM at the end.
class SimProcess
{
public:
    // Returns without waiting for the program to be ready; waitForBaseUrl() does that. Port 0 lets
    // the system choose a free port, so the real one is known only from the base URL.
    explicit SimProcess(const QStringList& extraArguments = {})
    {
        m_process.setProgram(simProgram());
        m_process.setArguments(QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                       QStringLiteral("--state-dir"), stateDir()}
                + extraArguments);
        ravix::test::tieToTest(m_process);
        m_process.start();
    }
    ~SimProcess()
    {
        // A test that ended the program itself finds nothing to do here. Otherwise kill() ends it
        // at once, and the wait makes sure it is gone before its state directory is removed.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(-1);
        }
    }

    // The first line of standard output: the base URL.
    QString waitForBaseUrl()
    {
        // Output can arrive in parts, so a readyRead alone does not mean a whole line. If the
        // program ends first, the wait fails and the caller gets an empty string.
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(-1))
                return {};
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

    // Sends one command over a connection of its own and returns the answer. A failed connection
    // or a missing answer also comes back as an object with "ok" false, so callers have one thing
    // to check.
    Json control(const Json& command)
    {
        QLocalSocket socket;
        socket.connectToServer(stateDir() + QStringLiteral("/control.sock"));
        if (!socket.waitForConnected(-1))
            return Json{{"ok", false}, {"error", "cannot connect"}};
        socket.write(QByteArray::fromStdString(command.dump()) + '\n');
        QByteArray line;
        // The newline ends the answer, which may come in several reads.
        while (!line.endsWith('\n')) {
            if (!socket.waitForReadyRead(-1))
                return Json{{"ok", false}, {"error", "no answer"}};
            line += socket.readAll();
        }
        // With exceptions off, an answer that is not JSON becomes a discarded value instead of a
        // throw.
        return Json::parse(line.toStdString(), nullptr, false);
    }

    QString stateDir() const { return m_dir.path() + QStringLiteral("/state"); }
    QProcess& process() { return m_process; }

private:
    // Declared before the process, so it is destroyed after it: the directory outlives the program
    // that writes in it.
    QTemporaryDir m_dir;
    QProcess m_process;
};

// Gives an empty list when the file is missing or holds no certificate; a client built from that
// trusts nobody and its handshake fails.
QList<QSslCertificate> caFrom(const QString& stateDir)
{
    return QSslCertificate::fromPath(stateDir + QStringLiteral("/ca.pem"));
}

mode_t modeOf(const QString& path)
{
    struct stat st
    {
    };
    ::stat(QFile::encodeName(path).constData(), &st);
    // Drops the file type and keeps the permission bits together with setuid, setgid and sticky.
    return st.st_mode & 07777;
}

TEST(BackendSimProcess, StartsServesAndIsControlledFromAnotherProcess)
{
    QTemporaryDir files;
    const QString connectInfo = files.filePath(QStringLiteral("connect-info.json"));
    {
        // The inner scope closes the file, and so flushes it, before the simulator starts and
        // reads it.
        QFile file(connectInfo);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"ikev2":{"sip":"10.99.0.1","aid":"alice","apw":"pa ss w0rd","cert":"PEM"}})");
    }
    SimProcess sim({QStringLiteral("--connect-info"), connectInfo});
    const QString baseUrl = sim.waitForBaseUrl();
    ASSERT_TRUE(baseUrl.startsWith(QStringLiteral("https://127.0.0.1:"))) << baseUrl.toStdString();

    QFile baseUrlFile(sim.stateDir() + QStringLiteral("/base-url"));
    ASSERT_TRUE(baseUrlFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(baseUrlFile.readAll()).trimmed(), baseUrl);
    EXPECT_EQ(modeOf(sim.stateDir()), 0700u);
    // Only the bits of group and others matter here; the owner's may be anything.
    EXPECT_EQ(modeOf(sim.stateDir() + QStringLiteral("/control.sock")) & 0077, 0u);

    HttpsClient client(caFrom(sim.stateDir()));
    const QUrl info(baseUrl + QStringLiteral("/api/v1/config/info"));
    // Answered by default, and the first entry in the request log read below.
    EXPECT_EQ(client.get(info).status, 200);

    // Script from this process, see it answered and logged.
    const Json scripted = sim.control(
            {{"command", "script"}, {"method", "GET"}, {"path", "/api/v1/config/info"}, {"times", 1},
                    {"answer",
                            {{"status", 500}, {"headers", Json::array({Json::array({"X-Fault", "yes"})})},
                                    {"body", "<html>"}}}});
    ASSERT_EQ(scripted["ok"], true) << scripted.dump();
    const auto reply = client.get(info);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "<html>");
    EXPECT_EQ(reply.header("X-Fault"), QByteArray("yes"));

    const Json log = sim.control({{"command", "requests"}});
    // Default and scripted answers are both logged: entry 0 is the first GET, entry 1 the one that
    // got the 500.
    ASSERT_EQ(log["requests"].size(), 2u);
    EXPECT_EQ(log["requests"][1]["path"], "/api/v1/config/info");
    EXPECT_EQ(log["requests"][1]["method"], "GET");

    // Connect info from the file, replaced over the socket, restored by a reset.
    const Json tokens = sim.control({{"command", "issue-tokens"}});
    const std::vector<std::pair<QByteArray, QByteArray>> auth{
            {"Authorization", QByteArray::fromStdString(tokens["accessToken"])},
            {"ZELK-RT", QByteArray::fromStdString(tokens["refreshToken"])}};
    const QUrl connect(baseUrl + QStringLiteral("/api/v2/app/connect"));
    const QByteArray body = R"({"subId":"SUB-STATIC-0001","type":"ikev2","appType":"mac"})";
    // "alice" comes from the connect-info file written above.
    EXPECT_EQ(client.send("POST", connect, auth, body).json()["data"]["aid"], "alice");

    ASSERT_EQ(sim.control({{"command", "set-connect-info"}, {"type", "ikev2"},
                      {"connectInfo", {{"aid", "bob"}, {"apw", "x"}}}})["ok"],
            true);
    EXPECT_EQ(client.send("POST", connect, auth, body).json()["data"]["aid"], "bob");

    ASSERT_EQ(sim.control({{"command", "reset"}})["ok"], true);
    EXPECT_EQ(client.send("POST", connect, auth, body).status, 401) << "a reset forgets the tokens";
    const Json fresh = sim.control({{"command", "issue-tokens"}});
    const std::vector<std::pair<QByteArray, QByteArray>> auth2{
            {"Authorization", QByteArray::fromStdString(fresh["accessToken"])}};
    // A reset goes back to the file's connect info, neither to "bob" nor to a built-in default.
    // The access token alone is enough here.
    EXPECT_EQ(client.send("POST", connect, auth2, body).json()["data"]["aid"], "alice");

    // SIGTERM ends it cleanly and takes the ready marker away.
    sim.process().terminate();
    ASSERT_TRUE(sim.process().waitForFinished(-1));
    // A process that dies from an unhandled SIGTERM counts as a crash in Qt, so a normal exit
    // shows that the program handled the signal.
    EXPECT_EQ(sim.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.process().exitCode(), 0);
    EXPECT_FALSE(QFile::exists(sim.stateDir() + QStringLiteral("/base-url")));
}

// Sends commands that are each wrong in some way, such as an unknown name, a path without its
// slash or a fill byte of two characters. Each must be answered with a readable error, and the
// ping at the end shows the same process still serves.
TEST(BackendSimProcess, ControlRefusesBadCommandsAndKeepsServing)
{
    SimProcess sim;
    ASSERT_FALSE(sim.waitForBaseUrl().isEmpty());

    // clang-format off
    const Json bad[] = {
        Json{{"command", "explode"}},
        Json{{"nocommand", true}},
        Json{{"command", "script"}, {"method", "GET"}, {"path", "no-slash"}},
        Json{{"command", "script"}, {"method", "GET"}, {"path", "/x"}, {"answer", {{"status", 42}}}},
        Json{{"command", "script"}, {"method", "GET"}, {"path", "/x"}, {"answer", {{"headers", {"flat"}}}}},
        Json{{"command", "script"}, {"method", "GET"}, {"path", "/x"}, {"answer", {{"compression", "zip"}}}},
        Json{{"command", "script"}, {"method", "GET"}, {"path", "/x"}, {"answer", {{"fill", {{"byte", "xy"}}}}}},
        Json{{"command", "script"}, {"method", "GET"}, {"path", "/x"}, {"answer", {{"fill", {{"count", -1}}}}}},
        Json{{"command", "script"}, {"method", "GET"}, {"path", "/x"}, {"answer", {{"chunkIntervalMs", -5}}}},
        Json{{"command", "set-connect-info"}, {"type", "ovpn"}, {"connectInfo", {{"cert", 12}}}},
        Json{{"command", "set-member"}, {"id", "x"}},
    };
    // clang-format on
    for (const Json& command : bad) {
        const Json reply = sim.control(command);
        EXPECT_EQ(reply["ok"], false) << command.dump();
        EXPECT_TRUE(reply["error"].is_string()) << command.dump();
    }
    EXPECT_EQ(sim.control({{"command", "ping"}})["ok"], true);
}

TEST(BackendSimProcess, ControlScriptsSizePaceCompressionAndRepeatedFields)
{
    SimProcess sim;
    const QString baseUrl = sim.waitForBaseUrl();
    ASSERT_FALSE(baseUrl.isEmpty());

    // An array of pairs keeps the order of the fields and allows repeats, which a JSON object does
    // not promise.
    const Json headers = Json::array({Json::array({"ZELK-RT", "R1"}), Json::array({"zelk-rt", "R2"})});
    // The fill goes in at offset 9, between the quotes of the empty string, and the whole is then
    // compressed, cut into chunks and ended by closing the connection.
    const Json answer = {{"headers", headers}, {"body", R"({"data":""})"},
            {"fill", {{"at", 9}, {"count", 5000000}, {"byte", "y"}}}, {"compression", "gzip"},
            {"chunkBytes", 4096}, {"closeAfter", true}};
    const Json scripted = sim.control(
            {{"command", "script"}, {"method", "GET"}, {"path", "/api/v1/config/info"}, {"answer", answer}});
    ASSERT_EQ(scripted["ok"], true) << scripted.dump();

    HttpsClient client(caFrom(sim.stateDir()));
    const auto reply = client.get(QUrl(baseUrl + QStringLiteral("/api/v1/config/info")));
    EXPECT_EQ(reply.error, QNetworkReply::NoError);
    // Compared as plain text: Qt undoes gzip itself unless the request set its own
    // Accept-Encoding.
    EXPECT_EQ(reply.body, R"({"data":")" + QByteArray(5000000, 'y') + R"("})");
    EXPECT_EQ(reply.header("Content-Encoding"), QByteArray("gzip"));
    EXPECT_EQ(reply.header("zelk-rt"), QByteArray("R1, R2")) << "Qt joins a repeated field";
}

struct StartFailure
{
    const char* name;
    // "@DIR@" stands for the temporary directory, which exists only once the test runs, long after
    // the table was built.
    QStringList arguments;
};

void PrintTo(const StartFailure& c, std::ostream* os)
{
    *os << c.name;
}

class BackendSimStartFailure : public testing::TestWithParam<StartFailure>
{
};

TEST_P(BackendSimStartFailure, ExitsNonZeroWithAMessage)
{
    QTemporaryDir dir;
    QFile bad(dir.filePath(QStringLiteral("bad.json")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // A number where connect info needs a string. The file is written for each row, though just
    // BadConnectInfo names it.
    bad.write(R"({"ovpn":{"apw":7}})");
    bad.close();

    QStringList arguments = GetParam().arguments;
    arguments.replaceInStrings(QStringLiteral("@DIR@"), dir.path());
    QProcess process;
    process.start(simProgram(), arguments);
    // Also false when the program could not be started at all; errorString() then tells why.
    ASSERT_TRUE(process.waitForFinished(-1)) << process.errorString().toStdString();
    EXPECT_NE(process.exitCode(), 0);
    EXPECT_TRUE(process.readAllStandardError().startsWith("backend_sim: "));
    // Whoever starts the program takes its first output line for the base URL, so a failed start
    // must print nothing there.
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Arguments, BackendSimStartFailure, testing::Values(
    StartFailure{"WildcardAddress",  {"--listen", "0.0.0.0:0", "--state-dir", "@DIR@/s"}},
    StartFailure{"NoPort",           {"--listen", "127.0.0.1", "--state-dir", "@DIR@/s"}},
    StartFailure{"NoStateDir",       {"--listen", "127.0.0.1:0"}},
    StartFailure{"BadConnectInfo",   {"--state-dir", "@DIR@/s", "--connect-info", "@DIR@/bad.json"}},
    StartFailure{"NoConnectInfo",    {"--state-dir", "@DIR@/s", "--connect-info", "@DIR@/missing.json"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
} // namespace ravix::test
