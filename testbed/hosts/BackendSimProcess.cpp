/*
 * Runs the simulator as a child process in a network namespace and scripts it over a local socket,
 * with a new connection for each command. start comes first: it waits for the base-url file in the
 * state folder and takes the address from it. setConnectInfo, issueTokens and requests all go
 * through control, which turns a failed connection or unreadable answer into an object whose "ok"
 * is false, so they handle both kinds of failure alike.
 */
#include "testbed/hosts/BackendSimProcess.h"

#include <QFile>
#include <QLocalSocket>

#include "testbed/TiedChild.h"
#include "testbed/hosts/E2ECommands.h"
#include "testbed/hosts/TestMember.h"

namespace ravix::test {

namespace {

constexpr int kStartTimeoutMs = 15'000;
constexpr int kControlTimeoutMs = 5'000;

} // namespace

BackendSimProcess::BackendSimProcess() = default;

// Members are destroyed only after this body, so the child is stopped while its state folder still
// exists.
BackendSimProcess::~BackendSimProcess()
{
    stop();
}

bool BackendSimProcess::start(const QString& netns, const QString& connectInfoFile, const QString& listen,
        const QStringList& names)
{
    // path() of an invalid temporary folder is empty, which would make the state folder "/sim".
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    QStringList arguments{"netns", "exec", netns, binDir() + "/backend_sim", "--listen", listen,
            "--state-dir", stateDir()};
    if (!connectInfoFile.isEmpty())
        arguments << "--connect-info" << connectInfoFile;
    for (const QString& name : names)
        arguments << "--name" << name;
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    tieToTest(m_process);
    m_process.start(QStringLiteral("ip"), arguments);
    // base-url is written last: the marker that the control socket listens too.
    if (!m_process.waitForStarted()
            || !waitFor(
                    [&] {
                        // An early exit also ends the wait, so a failed start does not cost the
                        // full 15 seconds. Since either condition may have ended it, the file is
                        // tested again afterwards.
                        return QFile::exists(stateDir() + "/base-url")
                                || m_process.state() == QProcess::NotRunning;
                    },
                    kStartTimeoutMs)
            || !QFile::exists(stateDir() + "/base-url")) {
        m_error = QStringLiteral("backend_sim did not start:\n") + output();
        return false;
    }
    m_baseUrl = readFile(stateDir() + "/base-url").trimmed().toStdString();
    return true;
}

void BackendSimProcess::stop()
{
    stopProcess(m_process, 5000);
}

QString BackendSimProcess::caFile() const
{
    return stateDir() + "/ca.pem";
}

QString BackendSimProcess::output()
{
    // readAll takes the bytes out of the process, so they are gathered in m_log and each call
    // returns the whole output so far.
    if (m_process.isOpen()) // also asked before the start, for a message of a start that failed
        m_log += QString::fromUtf8(m_process.readAll());
    return m_log;
}

nlohmann::json BackendSimProcess::control(const nlohmann::json& command)
{
    QLocalSocket socket;
    {
        // The inner block limits the root identity to the connect call; waiting and talking go on
        // as before.
        const RootForNow root; // the control socket is root's, also while the test stands for a member
        socket.connectToServer(stateDir() + "/control.sock");
    }
    if (!socket.waitForConnected(kControlTimeoutMs))
        return {{"ok", false}, {"error", "no control socket"}};
    socket.write(QByteArray::fromStdString(command.dump() + "\n"));
    socket.flush();
    QByteArray line;
    // One line each way, ended by a line feed. The 5 seconds apply to each wait for more bytes,
    // not to the answer as a whole.
    while (!line.contains('\n') && socket.waitForReadyRead(kControlTimeoutMs))
        line += socket.readAll();
    // With exceptions switched off, bad or empty text gives a discarded value, which becomes an
    // error answer below.
    auto answer = nlohmann::json::parse(line.trimmed().toStdString(), nullptr, false);
    if (answer.is_discarded())
        return {{"ok", false}, {"error", "no answer: " + line.toStdString()}};
    return answer;
}

bool BackendSimProcess::setConnectInfo(const std::string& type, const nlohmann::json& connectInfo)
{
    const auto answer =
            control({{"command", "set-connect-info"}, {"type", type}, {"connectInfo", connectInfo}});
    if (!answer.value("ok", false))
        m_error = QString::fromStdString(answer.dump());
    return answer.value("ok", false);
}

std::optional<nlohmann::json> BackendSimProcess::issueTokens()
{
    auto answer = control({{"command", "issue-tokens"}});
    if (!answer.value("ok", false) || !answer.contains("refreshToken") || !answer.contains("accessToken")) {
        m_error = QString::fromStdString(answer.dump());
        return std::nullopt;
    }
    return answer;
}

// An empty result can mean a failed command as well as no requests, and error() is not set here.
std::vector<nlohmann::json> BackendSimProcess::requests()
{
    const auto answer = control({{"command", "requests"}});
    if (!answer.value("ok", false) || !answer.contains("requests"))
        return {};
    return answer["requests"].get<std::vector<nlohmann::json>>();
}

std::vector<std::string> BackendSimProcess::requestLines()
{
    std::vector<std::string> lines;
    // A missing field counts as empty text, so there is still one line per request, such as "GET
    // /x".
    for (const auto& request : requests())
        lines.push_back(request.value("method", "") + " " + request.value("path", ""));
    return lines;
}

} // namespace ravix::test
