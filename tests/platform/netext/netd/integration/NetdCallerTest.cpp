/*
 * Checks what netd grants a caller according to the user and groups the calling process runs as.
 * The fixture starts a daemon for kGroup, and runAs forks a child that takes on an Identity, sends
 * framed requests one by one and hands the answers back through a pipe as lines of JSON. Root's
 * side goes through NetdClient in the test process, which itself never changes user. The tests
 * then compare socket permissions, error codes and the profiles each caller sees.
 */
#include <QFile>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/async/BlockingWait.h"
#include "platform/netext/client/TunnelProviderManager.h"
#include "platform/netext/wire/ProfileRequests.h"
#include "testbed/netd/NetdProcess.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

constexpr gid_t kGroup = 64999; // the service's group; not in the group database
constexpr gid_t kNobody = 65534;
constexpr uid_t kStranger = 64998; // none of these uids has a user entry
constexpr uid_t kMemberA = 64997;
constexpr uid_t kMemberB = 64996;

// What the child becomes before it connects. The groups replace the supplementary list inherited
// from root, so an empty vector leaves none.
struct Identity
{
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

// write may take fewer bytes than asked, so the loop goes on from where it stopped: of 10 bytes
// with 4 written first, the next call starts at offset 4 with 6 left. Empty input succeeds without
// a write.
bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Sends `requests` over one connection from a child process running as `who`, with blocking POSIX
// calls only. Returns one JSON per request, or {"connectError": errno} when the socket refused it.
std::vector<Json> runAs(const Identity& who, const QString& socketPath, const std::vector<Json>& requests)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    const QByteArray path = QFile::encodeName(socketPath);
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        // The user goes last, since a process that has given up root may no longer change its
        // groups. Setting the saved ids as well leaves no way back to root.
        if (setgroups(who.groups.size(), who.groups.data()) != 0 || setresgid(who.gid, who.gid, who.gid) != 0
                || setresuid(who.uid, who.uid, who.uid) != 0)
            _exit(10);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The structure is zeroed and the copy stops one byte short, so the path ends in a null
        // byte at any length.
        std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            // A refused connect is a result the tests ask for, so the child still exits with 0.
            // Codes 10 to 12 mark a step that could not be carried out and fail the parent's
            // check.
            writeAll(pipeFds[1], QByteArray::fromStdString(Json{{"connectError", errno}}.dump() + "\n"));
            _exit(0);
        }
        // Each request waits for its answer before the next is sent, so answers keep the order of
        // the requests and a loadAll after a save sees its effect.
        for (const auto& request : requests) {
            if (!writeAll(fd, encodeFrame(request)))
                _exit(11);
            FrameReader reader;
            std::optional<Json> answer;
            char buffer[4096];
            // An answer may arrive in several reads; the loop feeds the reader until it yields a
            // whole frame.
            while (!answer) {
                const ssize_t n = read(fd, buffer, sizeof(buffer));
                if (n <= 0)
                    _exit(12);
                reader.append(QByteArray(buffer, n));
                answer = reader.next();
            }
            writeAll(pipeFds[1], QByteArray::fromStdString(answer->dump() + "\n"));
        }
        // _exit skips the exit handlers and buffered output that the child copied from the test
        // process.
        _exit(0);
    }
    // While the parent held this write end, the read loop below would never reach end of file.
    close(pipeFds[1]);
    QByteArray output;
    char buffer[4096];
    ssize_t n = 0;
    // Reading comes before waitpid: a child whose answers fill the pipe blocks until they are
    // read, and waiting first would hang both.
    while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0)
        output.append(buffer, n);
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    std::vector<Json> answers;
    // dump without indentation escapes newlines inside strings, so each one here ends an answer.
    // The last leaves an empty piece, which is skipped.
    for (const auto& line : output.split('\n')) {
        if (!line.isEmpty())
            answers.push_back(Json::parse(line.toStdString()));
    }
    return answers;
}

// The id and op are set last and replace members of the same name in the arguments.
Json request(std::int64_t id, const std::string& op, Json arguments = Json::object())
{
    arguments["id"] = id;
    arguments["op"] = op;
    return arguments;
}

Json profileNamed(const std::string& name)
{
    TunnelProfile profile;
    profile.localizedDescription = name;
    profile.isEnabled = true;
    TunnelProviderProtocol protocol;
    protocol.serverAddress = "203.0.113.5";
    protocol.providerConfiguration = Json{{"cryptionKey", {{"base64", "a2V5IG9mIA=="}}}};
    profile.protocolConfiguration = protocol;
    return Json{{"profile", profile.toJson()}};
}

class NetdCallerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A skip or a fatal failure here keeps the test body from running, so tests can count on a
        // started daemon.
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to act as other users";
        ASSERT_TRUE(netd.start()) << netd.output().toStdString();
    }

    static NetdProcess::Options options()
    {
        NetdProcess::Options result;
        result.group = QString::number(kGroup);
        return result;
    }

    NetdProcess netd{options()};
};

} // namespace

TEST_F(NetdCallerTest, TheSocketIsRootsAndOpenToTheGroupOnlyWhileTheDaemonRuns)
{
    const QByteArray path = QFile::encodeName(netd.socketPath());
    struct stat info = {};
    ASSERT_EQ(lstat(path.constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, kGroup);
    // The mask drops the file type and keeps the permission bits; connecting needs write
    // permission on the socket.
    EXPECT_EQ(info.st_mode & 07777, 0660u);

    netd.stop();
    EXPECT_NE(lstat(path.constData(), &info), 0) << "the socket goes with the daemon";
    netd.options().group = QStringLiteral("ravix-test-no-such-group"); // root only
    ASSERT_TRUE(netd.start()) << netd.output().toStdString();
    ASSERT_EQ(lstat(path.constData(), &info), 0);
    // With an unknown group the daemon still starts, but without group bits, so a gid of kGroup no
    // longer helps.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    const auto locked = runAs({kMemberA, kGroup, {}}, netd.socketPath(), {request(1, "loadAll")});
    ASSERT_EQ(locked.size(), 1u);
    EXPECT_EQ(locked[0].at("connectError"), EACCES);
}

TEST_F(NetdCallerTest, AnOutsiderIsRefusedAndOnlyToldThatApprovalIsNeeded)
{
    // Without the group the socket itself is closed to them.
    const auto locked = runAs({kStranger, kNobody, {}}, netd.socketPath(), {request(1, "loadAll")});
    ASSERT_EQ(locked.size(), 1u);
    EXPECT_EQ(locked[0].at("connectError"), EACCES);

    // With the group as a mere supplementary group of the process (not of the user), SO_PEERCRED decides.
    const auto answers = runAs({kStranger, kNobody, {kGroup}}, netd.socketPath(),
            {request(1, "loadAll"), request(2, "save", profileNamed("mine")),
                    request(3, "extension",
                            Json{{"action", "activate"},
                                    {"identifier", "com.example.ravix.systemextension"}})});
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].at("error").at("code"), "not_authorized");
    EXPECT_EQ(answers[1].at("error").at("code"), "not_authorized");
    EXPECT_EQ(answers[2].at("result"), (Json{{"outcome", "needsApproval"}}));
    // The number is kStranger's uid; a save that went through would have left this file.
    EXPECT_FALSE(QFile::exists(netd.stateDirectory() + "/profiles/64998.json"));
}

TEST_F(NetdCallerTest, AMemberSeesAndTouchesOnlyTheirOwnProfiles)
{
    NetdClient root(netd.socketPath());
    TunnelProviderManager rootProfile(root);
    rootProfile.setLocalizedDescription("root's");
    rootProfile.setEnabled(true);
    blockingWait(rootProfile.saveToPreferences());

    const Identity memberA{kMemberA, kGroup, {}};
    const Identity memberB{kMemberB, kGroup, {}};
    const auto a = runAs(memberA, netd.socketPath(),
            {request(1, "save", profileNamed("A's")), request(2, "loadAll")});
    ASSERT_EQ(a.size(), 2u);
    // The profile was sent without an id, so this one comes from netd's answer.
    const std::string idOfA = a[0].at("result").at("profile").at("id");
    ASSERT_EQ(a[1].at("result").at("profiles").size(), 1u);
    EXPECT_EQ(a[1].at("result").at("profiles")[0].at("localizedDescription"), "A's");
    // The member's own process gets the provider configuration back; nobody else does.
    EXPECT_EQ(a[1].at("result").at("profiles")[0].at("protocolConfiguration").at("providerConfiguration"),
            (Json{{"cryptionKey", {{"base64", "a2V5IG9mIA=="}}}}));

    const auto b = runAs(memberB, netd.socketPath(),
            {request(1, "loadAll"), request(2, "load", profileArguments(idOfA)),
                    request(3, "start", profileArguments(idOfA)),
                    request(4, "message", messageArguments(idOfA, "\"status\"")),
                    request(5, "remove", profileArguments(idOfA)),
                    request(6, "save", Json{{"profile", [&] {
                                                 // A save carrying A's id, which must not overwrite
                                                 // A's profile.
                                                 Json p = profileNamed("hijack").at("profile");
                                                 p["id"] = idOfA;
                                                 return p;
                                             }()}})});
    ASSERT_EQ(b.size(), 6u);
    EXPECT_EQ(b[0].at("result").at("profiles"), Json::array());
    // Entry 0 is the loadAll, which succeeds with an empty list; the other five name A's id. They
    // get not_found rather than not_authorized, which would tell B that the profile exists.
    for (std::size_t i = 1; i < b.size(); ++i)
        EXPECT_EQ(b[i].at("error").at("code"), "not_found") << "request " << i + 1;

    const auto rootSees = blockingWait(TunnelProviderManager::loadAllFromPreferences(root));
    ASSERT_EQ(rootSees.size(), 1u);
    EXPECT_EQ(rootSees[0]->localizedDescription(), "root's");
    // A fresh connection as A shows that neither the remove nor the save under A's id took effect.
    const auto aAgain = runAs(memberA, netd.socketPath(), {request(1, "load", profileArguments(idOfA))});
    EXPECT_EQ(aAgain[0].at("result").at("profile").at("localizedDescription"), "A's")
            << "B changed A's profile";
}

} // namespace ravix::test
