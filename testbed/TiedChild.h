#pragma once

#include <QProcess>

#include <csignal>
#include <functional>
#include <optional>
#include <vector>

#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace ravix::test {

// Whom a tied child runs as, instead of the test's own identity.
struct ChildIdentity
{
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// Makes the next start of `process` end with the test: the kernel sends `signal` to the child when the
// thread that started it ends, also when the test is killed or aborts and no destructor runs. It lasts
// through exec (`ip netns exec`, nsenter and `sh -c 'exec ...'` keep it for the program they run), not
// into the child's own children. Start it from a thread that lives as long as the child should:
// the main thread of the test. `thenInChild` runs in the child afterwards, before exec (async-signal-safe
// calls only): a process takes one child modifier.
//
// The child runs as root whole, also while the test stands for a member (MemberScope: its saved user is
// root) or is root for now (RootForNow: its real user is the member's), or as `as` when given.
inline void tieToTest(QProcess& process, int signal = SIGKILL, std::function<void()> thenInChild = {},
        std::optional<ChildIdentity> as = std::nullopt)
{
    const pid_t test = ::getpid();
    uid_t real = 0;
    uid_t effective = 0;
    uid_t saved = 0;
    ::getresuid(&real, &effective, &saved);
    const bool regainRoot = real != 0 && (effective == 0 || saved == 0);
    process.setChildProcessModifier([test, signal, regainRoot, as = std::move(as),
                                            thenInChild = std::move(thenInChild)] {
        // Identities first: a change of them clears the parent-death signal.
        if (regainRoot
                && (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0 || ::setgroups(0, nullptr) != 0))
            ::_exit(126);
        if (as
                && (::setgroups(as->groups.size(), as->groups.data()) != 0
                        || ::setresgid(as->gid, as->gid, as->gid) != 0
                        || ::setresuid(as->uid, as->uid, as->uid) != 0))
            ::_exit(126);
        ::prctl(PR_SET_PDEATHSIG, signal);
        if (::getppid() != test) // the test was already gone before the line above
            ::_exit(127);
        if (thenInChild)
            thenInChild();
    });
}

} // namespace ravix::test
