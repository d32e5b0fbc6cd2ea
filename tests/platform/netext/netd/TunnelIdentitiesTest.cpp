// What a tunnel leaves behind ends with it: a process whose leader thread has exited while another thread
// runs, a chain of forks, a fork bomb held at the tunnel's limit, memory beyond it, its files. Real control
// groups and processes under a uid of the test's own; needs root.

#include <gtest/gtest.h>

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/TunnelUids.h"
#include "platform/netext/netd/TunnelCgroups.h"
#include "platform/netext/netd/TunnelIdentities.h"
#include "testbed/netd/TunnelUidProbe.h"

using namespace ravix::platform;
using namespace std::chrono_literals;

namespace ravix::test {
namespace {

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = 3s)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

[[noreturn]] void sleepForever()
{
    for (;;)
        pause();
}

// In a child: joins the groups, becomes `uid` and runs `work`; returns the child's pid once `work` has
// written a line to the pipe (its report, without the newline, in `report`).
template <typename Work>
pid_t runAs(uid_t uid, const std::vector<UniqueFd>& joins, Work work, std::string* report = nullptr)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        for (const UniqueFd& join : joins) {
            if (write(join.get(), "0", 1) != 1)
                _exit(2);
        }
        if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
            _exit(2);
        work(pipeFds[1]);
        _exit(0);
    }
    close(pipeFds[1]);
    char buffer[256];
    std::string text;
    // Up to the line's end: what `work` leaves behind holds the pipe open.
    for (ssize_t size;
            text.find('\n') == std::string::npos && (size = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(size));
    if (!text.empty())
        text.pop_back();
    close(pipeFds[0]);
    if (report)
        *report = text;
    return child;
}

// A process whose leader thread exits while a second thread runs, and with `chain` a chain of three forks;
// then the first child goes, leaving them to the test (its subreaper).
void leaveLingering(int report, bool chain)
{
    if (fork() == 0) {
        std::thread(sleepForever).detach();
        syscall(SYS_exit, 0); // the leader thread alone: State Z in /proc/<pid>/status, its thread runs on
    }
    if (chain && fork() == 0) {
        if (fork() == 0) {
            if (fork() == 0)
                sleepForever();
            sleepForever();
        }
        sleepForever();
    }
    std::this_thread::sleep_for(50ms); // the leader has exited by now
    (void)!write(report, "\n", 1);
}

struct Leftovers
{
    const char* name;
    bool chain;
    int runningTasks;
};
constexpr Leftovers kLeftovers[] = {
        {"a process whose leader exited, alone", false, 1},
        {"with a chain of forks", true, 4},
};

// The race detector's runtime runs a thread of its own in every process it forks, so a forked child's
// task count there is not the program's: the cases that count tasks run on the other builds.
// Nor can a child forked once the process has threads (netd's remover) start the runtime's thread.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RAVIX_SKIP_TASK_COUNTS() GTEST_SKIP() << "the race detector's runtime adds a thread to each child"
constexpr bool kForkedChildrenRun = false;
#endif
#endif
#ifndef RAVIX_SKIP_TASK_COUNTS
#define RAVIX_SKIP_TASK_COUNTS() (void)0
constexpr bool kForkedChildrenRun = true;
#endif

class TunnelIdentitiesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to run as another uid and to make control groups";
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    }

    void TearDown() override
    {
        if (geteuid() != 0)
            return;
        sandbox::endProcessesOf(uid);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {}
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    // No user entry names it, and no tunnel of a netd on this machine has it.
    const uid_t uid = 3'900'000'000u + uid_t(getpid() % 100'000);
};

} // namespace

TEST_F(TunnelIdentitiesTest, TheSweepByUidEndsAProcessWhoseLeaderExitedAndAForkChain)
{
    RAVIX_SKIP_TASK_COUNTS();
    for (const Leftovers& left : kLeftovers) {
        SCOPED_TRACE(left.name);
        runAs(uid, {}, [&](int report) { leaveLingering(report, left.chain); });
        ASSERT_TRUE(waitFor([&] { return runningTasksOf(uid) == left.runningTasks; })) << runningTasksOf(uid);

        EXPECT_TRUE(sandbox::endProcessesOf(uid));
        EXPECT_EQ(runningTasksOf(uid), 0);
    }
}

TEST_F(TunnelIdentitiesTest, EndingTheGroupsEndsEverythingInThemAndRemovesThem)
{
    RAVIX_SKIP_TASK_COUNTS();
    const sandbox::TunnelCgroups cgroups = sandbox::TunnelCgroups::detect();
    if (cgroups.isEmpty())
        GTEST_SKIP() << "no control groups here";
    for (const Leftovers& left : kLeftovers) {
        SCOPED_TRACE(left.name);
        cgroups.make(uid);
        runAs(uid, cgroups.openJoins(uid), [&](int report) { leaveLingering(report, left.chain); });
        ASSERT_TRUE(waitFor([&] { return runningTasksOf(uid) == left.runningTasks; })) << runningTasksOf(uid);

        EXPECT_TRUE(cgroups.end(uid));
        EXPECT_EQ(runningTasksOf(uid), 0); // the groups alone, no sweep by uid
        const std::vector<uid_t> groups = cgroups.groupUids();
        EXPECT_EQ(std::find(groups.begin(), groups.end(), uid), groups.end());
        EXPECT_TRUE(cgroups.end(uid)); // nothing there: nothing to do
    }
}

TEST_F(TunnelIdentitiesTest, AForkBombStopsAtTheTunnelsTaskLimit)
{
    RAVIX_SKIP_TASK_COUNTS();
    const sandbox::TunnelCgroups cgroups =
            sandbox::TunnelCgroups::detect({.tasks = 16, .memoryBytes = 64 << 20});
    if (!cgroups.limitsTasks())
        GTEST_SKIP() << "no pids controller here: " << cgroups.describe();
    cgroups.make(uid);
    std::string report;
    runAs(
            uid, cgroups.openJoins(uid),
            [](int out) {
                int forked = 0;
                pid_t pid;
                while ((pid = fork()) >= 0) {
                    if (pid == 0)
                        sleepForever();
                    ++forked;
                }
                const std::string text = std::to_string(forked) + " " + std::strerror(errno) + "\n";
                (void)!write(out, text.data(), text.size());
                sleepForever();
            },
            &report);

    EXPECT_EQ(report, "15 " + std::string(std::strerror(EAGAIN))); // 16 with the one that forks
    EXPECT_TRUE(cgroups.end(uid));
    EXPECT_EQ(runningTasksOf(uid), 0);
}

TEST_F(TunnelIdentitiesTest, MemoryBeyondTheTunnelsLimitIsNotGiven)
{
    const sandbox::TunnelCgroups cgroups =
            sandbox::TunnelCgroups::detect({.tasks = 16, .memoryBytes = 32 << 20});
    if (!cgroups.limitsMemory())
        GTEST_SKIP() << "no memory controller here: " << cgroups.describe();
    cgroups.make(uid);
    const pid_t child = runAs(uid, cgroups.openJoins(uid), [](int out) {
        (void)!write(out, "\n", 1);
        constexpr size_t kSize = 128 << 20;
        auto* bytes = static_cast<volatile char*>(std::malloc(kSize));
        for (size_t at = 0; bytes && at < kSize; at += 4096)
            bytes[at] = 1; // every page, so that it is really given
        _exit(bytes ? 0 : 3);
    });
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_TRUE(cgroups.end(uid));
}

// Where the control group file systems cannot be written (here: made read-only in a mount namespace of
// a child's own), detect() leaves each hierarchy out and says so, and that the tunnels go without limits.
TEST(TunnelCgroups, HierarchiesThatCannotBeWrittenAreSaidMissing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const sandbox::TunnelCgroups writable = sandbox::TunnelCgroups::detect();
    if (writable.isEmpty())
        GTEST_SKIP() << "no control groups here";
    EXPECT_EQ(writable.missing().empty(), writable.limitsTasks() && writable.limitsMemory())
            << writable.describe();
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(2);
        std::ifstream mounts("/proc/self/mountinfo");
        for (std::string line; std::getline(mounts, line);) {
            if (line.find(" - cgroup") == std::string::npos)
                continue;
            std::istringstream fields(line);
            std::string point;
            for (int i = 0; i < 5; ++i)
                fields >> point;
            if (mount(nullptr, point.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                _exit(3);
        }
        const sandbox::TunnelCgroups readOnly = sandbox::TunnelCgroups::detect();
        std::string text = readOnly.isEmpty() ? "empty\n" : "not empty\n";
        for (const std::string& missing : readOnly.missing())
            text += missing + "\n";
        (void)!write(report[1], text.data(), text.size());
        _exit(0);
    }
    close(report[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(text.rfind("empty\n", 0), 0u) << text;
    EXPECT_NE(text.find("no pids controller"), std::string::npos) << text;
    EXPECT_NE(text.find("no memory controller"), std::string::npos) << text;
    EXPECT_NE(text.find("Read-only file system"), std::string::npos) << text;
}

// A tunnel's uid is swept ahead: claim() hands out the spare; a tunnel's end ends what it left and readies
// the next uid in turn, never the one just let go. The claim folder is netd's own, so that the netds of
// this machine keep their uids.
TEST_F(TunnelIdentitiesTest, AClaimTakesTheSweptSpareAndAnEndReadiesTheNextInTurn)
{
    sandbox::TunnelIdentities identities(getegid(), QStringLiteral("/run/ravix-uid-claims"));
    identities.endUnclaimed(); // the daemon's start
    const std::optional<uid_t> spare = identities.spare();
    ASSERT_TRUE(spare.has_value());
    EXPECT_EQ(runningTasksOf(*spare), 0);
    // The spare waits for the start's sweep of what idle uids left.
    ASSERT_TRUE(waitFor([&] { return !identities.sweepingAtStart(); }, 30s));

    const ProviderIdentity tunnel = identities.claim();
    EXPECT_EQ(tunnel.uid, *spare);
    EXPECT_FALSE(identities.spare().has_value());
    if (kForkedChildrenRun) {
        runAs(tunnel.uid, {}, [&](int report) { leaveLingering(report, true); });
        ASSERT_TRUE(waitFor([&] { return runningTasksOf(tunnel.uid) >= 4; })) << runningTasksOf(tunnel.uid);
    }

    identities.release(tunnel.uid);
    EXPECT_EQ(runningTasksOf(tunnel.uid), 0);
    const std::optional<uid_t> next = identities.spare();
    ASSERT_TRUE(next.has_value());
    EXPECT_NE(*next, tunnel.uid);
    EXPECT_EQ(identities.claim().uid, *next);
}

// What a tunnel's uid left in a place every user may write (memory, in /dev/shm) and its runtime folder go
// once the uid is released; a file of another user's there stays.
TEST_F(TunnelIdentitiesTest, WhatAUidLeftInTheSharedPlacesGoesWithItsRelease)
{
    sandbox::TunnelIdentities identities(getegid(), QStringLiteral("/run/ravix-uid-claims"));
    const ProviderIdentity tunnel = identities.claim();
    const std::string tag = "/dev/shm/ravix-identities-test-" + std::to_string(getpid());
    const std::string runtime = "/tmp/ravix-identities-test-run-" + std::to_string(getpid());
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    for (const std::string& path : {tag + "-mine", tag + "-theirs", runtime + "/file"}) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(::ftruncate(fd, 1 << 20), 0);
        ::close(fd);
    }
    ASSERT_EQ(::chown((tag + "-mine").c_str(), tunnel.uid, tunnel.gid), 0);

    identities.release(tunnel.uid, QString::fromStdString(runtime));

    EXPECT_TRUE(waitFor([&] {
        return ::access((tag + "-mine").c_str(), F_OK) != 0 && ::access(runtime.c_str(), F_OK) != 0;
    }));
    EXPECT_EQ(::access((tag + "-theirs").c_str(), F_OK), 0);
    ::unlink((tag + "-theirs").c_str());
}

// A tunnel that starts while the start's sweep of what idle uids left runs gets a uid the sweep may not
// have reached: its first process waits at the claim's gate until what that uid left is gone, which the
// start's sweep does not hold up. Files of the next free uids wait in the place the sweep reaches last,
// behind many of the spare's in the one it reaches first.
TEST_F(TunnelIdentitiesTest, AUidClaimedDuringTheStartsSweepIsUsedOnlyOnceWhatItLeftIsGone)
{
    const QString claims = QStringLiteral("/run/ravix-uid-claims");
    sandbox::TunnelIdentities identities(getegid(), claims);
    // As a netd starting now takes them: the spare, then the first claim's.
    const std::vector<uid_t> next = nextFreeTunnelUids(claims.toStdString(), 4);
    ASSERT_EQ(next.size(), 4u);
    const std::string tag = "ravix-identities-gate-" + std::to_string(getpid());
    const std::string bulk = "/tmp/" + tag;
    ASSERT_TRUE(plantFilesOf(next[0], bulk, 5000));
    const auto planted = [&](uid_t uid) { return "/run/lock/" + tag + "-" + std::to_string(uid); };
    for (const uid_t uid : next) {
        const int fd = ::open(planted(uid).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
        ASSERT_EQ(::chown(planted(uid).c_str(), uid, 0), 0);
    }

    identities.endUnclaimed();                             // the daemon's start
    const std::optional<uid_t> spare = identities.spare(); // next[0] unless another netd took it meanwhile
    const ProviderIdentity tunnel = identities.claim();
    const bool duringSweep = identities.sweepingAtStart(); // still: the claim came during it
    const UniqueFd gate = identities.readyGate(tunnel.uid);
    EXPECT_NE(std::optional<uid_t>(tunnel.uid), spare);
    if (duringSweep)
        ASSERT_TRUE(gate.isValid());
    if (gate.isValid()) {
        pollfd ready{gate.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 60'000), 1);
        char answer = 0;
        ASSERT_EQ(::read(gate.get(), &answer, 1), 1);
        EXPECT_EQ(answer, 'y');
    }
    EXPECT_NE(::access(planted(tunnel.uid).c_str(), F_OK), 0) << "left for the uid's next tunnel";

    ASSERT_TRUE(waitFor([&] { return !identities.sweepingAtStart(); }, 60s));
    if (spare == next[0]) {
        EXPECT_NE(::access(bulk.c_str(), F_OK), 0);
        EXPECT_NE(::access(planted(next[0]).c_str(), F_OK), 0) << "the spare's";
    }
    EXPECT_FALSE(identities.readyGate(tunnel.uid).isValid()) << "taken once";
    identities.release(tunnel.uid);
    for (const uid_t uid : next)
        ::unlink(planted(uid).c_str()); // of uids another netd took meanwhile
    sandbox::removeFolderTree(QFile::encodeName(QString::fromStdString(bulk)));
}

} // namespace ravix::test
