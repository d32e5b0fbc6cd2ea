#pragma once

#include <QProcess>

#include <csignal>
#include <functional>

#include <sys/prctl.h>
#include <unistd.h>

namespace ravix::test {

// Makes the next start of `process` end with the test: the kernel sends `signal` to the child when the
// thread that started it ends, also when the test is killed or aborts and no destructor runs. It lasts
// through exec (`ip netns exec`, nsenter and `sh -c 'exec ...'` keep it for the program they run), not
// into the child's own children. Start it from a thread that lives as long as the child should:
// the main thread of the test. `thenInChild` runs in the child afterwards, before exec (async-signal-safe
// calls only): a process takes one child modifier.
inline void tieToTest(QProcess& process, int signal = SIGKILL, std::function<void()> thenInChild = {})
{
    const pid_t test = ::getpid();
    process.setChildProcessModifier([test, signal, thenInChild = std::move(thenInChild)] {
        ::prctl(PR_SET_PDEATHSIG, signal);
        if (::getppid() != test) // the test was already gone before the line above
            ::_exit(127);
        if (thenInChild)
            thenInChild();
    });
}

} // namespace ravix::test
