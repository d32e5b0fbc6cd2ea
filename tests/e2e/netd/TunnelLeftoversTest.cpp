// Nothing of a tunnel outlives it: ravix-netd in a network namespace of the test's own, each tunnel under a
// uid of its own, with a stand-in engine that leaves a process whose leader thread has exited and a chain of
// forks, forks without end, or leaves files wherever it may write. Needs root; skips otherwise.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/BlockingWait.h"
#include "platform/netext/client/NetdClient.h"
#include "platform/files/TunnelUids.h"
#include "platform/netext/client/TunnelProviderManager.h"
#include "testbed/BinDir.h"
#include "testbed/netd/NetdProcess.h"
#include "testbed/netd/TunnelUidProbe.h"
#include "tests/support/netd/NetdTestHelpers.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

// The control group folders netd made for `uid`'s tunnel, in every hierarchy (a few levels down).
std::vector<std::string> tunnelGroupFolders(uid_t uid)
{
    std::vector<std::string> found;
    QStringList level{QStringLiteral("/sys/fs/cgroup")};
    for (int depth = 0; depth < 5 && !level.isEmpty(); ++depth) {
        QStringList next;
        for (const QString& folder : level) {
            for (const QString& name :
                    QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
                if (name == QStringLiteral("ravix-tunnel-%1").arg(uid))
                    found.push_back((folder + "/" + name).toStdString());
                else
                    next << folder + "/" + name;
            }
        }
        level = std::move(next);
    }
    return found;
}

int run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(-1);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

struct EngineReport
{
    uid_t uid;
    int met;   // running tasks of its uid it found at its start, besides its provider's
    int files; // entries of its uid it found at the top of the places every user may write
};

class TunnelLeftoversTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root for network namespaces and tunnel uids";
        netns = QString("ravixleft%1").arg(getpid());
        run("ip", {"netns", "del", netns});
        ASSERT_EQ(run("ip", {"netns", "add", netns}), 0);
        created = true;
        ASSERT_TRUE(store.isValid());
        options.netns = netns;
        options.providersAsRoot = false;
        options.resolvConf = QByteArray(NetdProcess::kOriginalResolvConf);
        options.extraArguments << "--store-base" << store.path();
    }

    void TearDown() override
    {
        manager.reset();
        client.reset();
        netd.reset();
        if (created)
            run("ip", {"netns", "del", netns});
    }

    // A netd of its own folder: a new one starts from no state, as after a reinstall.
    void startNetd()
    {
        manager.reset();
        client.reset();
        netd = std::make_unique<NetdProcess>(options);
        ASSERT_TRUE(netd->start()) << netd->output().toStdString();
        client = std::make_unique<NetdClient>(netd->socketPath());
        manager = savedTestProfile(*client);
    }

    // Starts the tunnel with the stand-in engine in `mode`; the engine's report, once it has printed it.
    std::optional<EngineReport> startTunnel(const char* mode)
    {
        reported = netd->output().size();
        netd->writeScript(
                Json{{"engine", Json::array({(binDir() + "/ravix-lingering-engine").toStdString(), mode})}});
        blockingWait(manager->connection().startVPNTunnel());
        static const QRegularExpression line(QStringLiteral("engine uid=(\\d+) met=(\\d+) files=(\\d+)"));
        QRegularExpressionMatch match;
        waitUntil([&] { return (match = line.match(netd->output(), reported)).hasMatch(); }, 10000);
        if (!match.hasMatch())
            return std::nullopt;
        return EngineReport{match.captured(1).toUInt(), match.captured(2).toInt(), match.captured(3).toInt()};
    }

    void stopTunnel()
    {
        manager->connection().stopVPNTunnel();
        ASSERT_TRUE(
                waitUntil([&] { return manager->connection().status() == VPNStatus::Disconnected; }, 10000))
                << netd->output().toStdString();
    }

    NetdProcess::Options options;
    QString netns;
    bool created = false;
    QTemporaryDir store{NetdProcess::storeBaseTemplate()};
    std::unique_ptr<NetdProcess> netd;
    std::unique_ptr<NetdClient> client;
    std::shared_ptr<TunnelProviderManager> manager;
    qsizetype reported = 0;
};

} // namespace

TEST_F(TunnelLeftoversTest, NothingOfATunnelOutlivesItAndTheNextTunnelOfItsUidMeetsNothing)
{
    struct Case
    {
        const char* mode;
        int tasks; // the provider and the engine at least, and what the engine leaves
    };
    for (const Case& leftovers : {Case{"leaderless", 3}, Case{"linger", 6}}) {
        SCOPED_TRACE(leftovers.mode);
        startNetd();
        const std::optional<EngineReport> first = startTunnel(leftovers.mode);
        ASSERT_TRUE(first) << netd->output().toStdString();
        EXPECT_EQ(first->met, 0);
        ASSERT_TRUE(waitUntil([&] { return runningTasksOf(first->uid) >= leftovers.tasks; }, 5000))
                << runningTasksOf(first->uid);

        stopTunnel();
        EXPECT_EQ(runningTasksOf(first->uid), 0);

        // A netd that starts again hands out the lowest free uid first: as a rule the same one.
        startNetd();
        const std::optional<EngineReport> next = startTunnel("none");
        ASSERT_TRUE(next) << netd->output().toStdString();
        EXPECT_EQ(next->met, 0) << "uid " << next->uid << " (the first tunnel's: " << first->uid << ")";
        stopTunnel();
        EXPECT_EQ(runningTasksOf(next->uid), 0);
    }
}

TEST_F(TunnelLeftoversTest, AForkBombInTheEngineStopsAtTheTunnelsLimit)
{
    startNetd();
    const std::optional<EngineReport> engine = startTunnel("forkbomb");
    ASSERT_TRUE(engine) << netd->output().toStdString();
    static const QRegularExpression line(QStringLiteral("forked (\\d+): (.*)"));
    QRegularExpressionMatch match;
    ASSERT_TRUE(waitUntil([&] { return (match = line.match(netd->output(), reported)).hasMatch(); }, 10000))
            << netd->output().toStdString();
    EXPECT_LT(match.captured(1).toInt(), 256); // the provider's and the engine's tasks count too
    EXPECT_EQ(match.captured(2), QString::fromLocal8Bit(std::strerror(EAGAIN)));
    EXPECT_LE(runningTasksOf(engine->uid), 256);

    stopTunnel();
    EXPECT_EQ(runningTasksOf(engine->uid), 0);
}

// A stand-in engine leaves files (and a megabyte of memory in /dev/shm) in every place every user may write
// where it may, nests folders 200 deep in its runtime folder and fills them with 20,000 files; a
// set-group-id mode is refused it. netd answers while it removes them, and nothing of them remains after
// the tunnel.
TEST_F(TunnelLeftoversTest, NothingATunnelWroteOutlivesItAndNetdAnswersMeanwhile)
{
    startNetd();
    reported = netd->output().size();
    netd->writeScript(
            Json{{"engine", Json::array({(binDir() + "/ravix-lingering-engine").toStdString(), "files"})}});
    blockingWait(manager->connection().startVPNTunnel());
    static const QRegularExpression line(QStringLiteral("files setgid=(\\d+) plain=(\\d+) left=(\\S*)"));
    QRegularExpressionMatch match;
    ASSERT_TRUE(waitUntil([&] { return (match = line.match(netd->output(), reported)).hasMatch(); }, 30000))
            << netd->output().toStdString();
    EXPECT_EQ(match.captured(1).toInt(), EPERM);
    EXPECT_EQ(match.captured(2).toInt(), 0);
    // Where Landlock keeps the tunnel from writing there, none; else every one that is there.
    const QStringList left = match.captured(3).split('|', Qt::SkipEmptyParts);
    for (const QString& path : left)
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    const QStringList folders = QDir(netd->runtimeBase()).entryList({"tunnel-*"}, QDir::Dirs);
    ASSERT_EQ(folders.size(), 1);
    const QString runtimeFolder = netd->runtimeBase() + "/" + folders.first();
    ASSERT_TRUE(QFileInfo::exists(runtimeFolder + "/d/d/d/f99"));

    stopTunnel(); // its uid released: the removal is under way
    blockingWait(client->request("hello"));
    const bool answeredBeforeRemoved = QFileInfo::exists(runtimeFolder);
    EXPECT_TRUE(waitUntil(
            [&] {
                return !QFileInfo::exists(runtimeFolder)
                        && std::none_of(left.begin(), left.end(),
                                [](const QString& path) { return QFileInfo::exists(path); });
            },
            60000))
            << netd->output().toStdString();
    EXPECT_TRUE(answeredBeforeRemoved) << "netd answered only once the runtime folder was gone";
    // 20,000 files, 200 folders and the runtime folder itself, and what the provider made there.
    const QRegularExpression removedLine(
            "removed (\\d+) entries of " + QRegularExpression::escape(runtimeFolder));
    QRegularExpressionMatch removed;
    ASSERT_TRUE(waitUntil([&] { return (removed = removedLine.match(netd->output())).hasMatch(); }, 10000))
            << netd->output().toStdString();
    const QString output = netd->output();
    EXPECT_GE(removed.captured(1).toInt(), 20201);

    EXPECT_FALSE(output.contains(QStringLiteral("stay"))) << output.toStdString();
}

// A netd that dies with a tunnel up, whose tunnel's processes and control groups are gone by its next
// start (as after a reboot, where /var/tmp stays): what the tunnel's uid wrote in the places every user
// may write goes at that start, off netd's event loop. A file of a uid that another netd's tunnel holds
// stays.
TEST_F(TunnelLeftoversTest, WhatTheTunnelOfADeadNetdWroteGoesAtItsNextStart)
{
    startNetd();
    const std::optional<EngineReport> engine = startTunnel("files");
    ASSERT_TRUE(engine) << netd->output().toStdString();
    static const QRegularExpression line(QStringLiteral("files setgid=(\\d+) plain=(\\d+) left=(\\S*)"));
    QRegularExpressionMatch match;
    ASSERT_TRUE(waitUntil([&] { return (match = line.match(netd->output(), reported)).hasMatch(); }, 30000))
            << netd->output().toStdString();
    QStringList left = match.captured(3).split('|', Qt::SkipEmptyParts);
    // Where Landlock kept the engine from writing there, what it would have left: a file in each place,
    // and a folder with a file.
    const std::string tag = "/ravix-planted-" + std::to_string(engine->uid);
    const std::string folder = "/tmp" + tag + "-folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), engine->uid, engine->uid), 0);
    left << QString::fromStdString(folder);
    for (const std::string place : {"/tmp", "/var/tmp", "/dev/shm", "/run/lock", folder.c_str()}) {
        const std::string path = place + tag;
        const int planted = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(planted, 0) << path;
        ASSERT_EQ(::fchown(planted, engine->uid, engine->uid), 0);
        ::close(planted);
        left << QString::fromStdString(path);
    }

    // Another netd's tunnel: a uid whose claim is held, with a file in /tmp.
    std::optional<uid_t> held;
    int claim = -1;
    for (uid_t uid = kFirstTunnelUid + kTunnelUidCount - 1; !held && uid > engine->uid; --uid) {
        claim = ::open(("/run/ravix-uid-claims/" + std::to_string(uid)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                0600);
        if (claim >= 0 && ::flock(claim, LOCK_EX | LOCK_NB) == 0 && processesOf(uid).empty())
            held = uid;
        else if (claim >= 0)
            ::close(claim);
    }
    ASSERT_TRUE(held);
    const std::string heldFile = "/tmp/ravix-held-" + std::to_string(*held);
    const int file = ::open(heldFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::fchown(file, *held, *held), 0);
    ::close(file);

    netd->crash();
    for (const pid_t pid : processesOf(engine->uid))
        ::kill(pid, SIGKILL); // the tunnel's own processes, started for this test
    // The uid stays claimed until this netd starts again: another test's netd starting meanwhile neither
    // sweeps nor takes it.
    const int engineClaim = ::open(("/run/ravix-uid-claims/" + std::to_string(engine->uid)).c_str(),
            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(engineClaim, 0);
    ASSERT_TRUE(waitUntil([&] { return ::flock(engineClaim, LOCK_EX | LOCK_NB) == 0; }, 10000));
    const std::vector<std::string> groups = tunnelGroupFolders(engine->uid);
    ASSERT_TRUE(waitUntil([&] { return runningTasksOf(engine->uid) == 0; }, 10000));
    for (const std::string& folder : groups)
        ASSERT_TRUE(waitUntil([&] { return ::rmdir(folder.c_str()) == 0 || errno == ENOENT; }, 10000))
                << folder; // empty once its tasks are reaped
    for (const QString& path : left)
        ASSERT_TRUE(QFileInfo::exists(path)) << path.toStdString();

    ::close(engineClaim);
    reported = netd->output().size();
    ASSERT_TRUE(netd->start()) << netd->output().toStdString();
    EXPECT_TRUE(waitUntil(
            [&] {
                return std::none_of(left.begin(), left.end(),
                        [](const QString& path) { return QFileInfo::exists(path); });
            },
            30000))
            << netd->output().toStdString();
    // By the sweep of idle uids: no task or group told of this one.
    EXPECT_FALSE(netd->output().mid(reported).contains(QStringLiteral("of uid %1 in").arg(engine->uid)))
            << netd->output().toStdString();
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(heldFile))) << "another netd's tunnel's file";
    ::unlink(heldFile.c_str());
    ::close(claim);
}

// A tunnel that starts while netd's start still removes what idle tunnel uids left (here many files of the
// uid it readies first) may get a uid that sweep has not reached: its engine meets nothing an earlier tunnel
// of that uid wrote in the places every user may write.
TEST_F(TunnelLeftoversTest, ATunnelStartedDuringTheStartsSweepMeetsNothingItsUidLeft)
{
    // As the netd about to start takes them: its spare, then its first claim's.
    const std::vector<uid_t> next = nextFreeTunnelUids("/run/ravix-uid-claims", 4);
    ASSERT_EQ(next.size(), 4u);
    const std::string tag = "ravix-started-in-sweep-" + std::to_string(getpid());
    const std::string bulk = "/tmp/" + tag;
    ASSERT_TRUE(plantFilesOf(next[0], bulk, 20000));
    const auto planted = [&](uid_t uid) { return "/run/lock/" + tag + "-" + std::to_string(uid); };
    for (const uid_t uid : next) {
        const int fd = ::open(planted(uid).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::fchown(fd, uid, uid), 0);
        ::close(fd);
    }

    startNetd();
    const std::optional<EngineReport> engine = startTunnel("none");
    ASSERT_TRUE(engine) << netd->output().toStdString();
    EXPECT_EQ(engine->files, 0) << "uid " << engine->uid << "\n" << netd->output().toStdString();
    stopTunnel();

    for (const uid_t uid : next)
        ::unlink(planted(uid).c_str()); // of uids another netd took meanwhile
    std::error_code ignored;
    std::filesystem::remove_all(bulk, ignored);
}

} // namespace ravix::test
