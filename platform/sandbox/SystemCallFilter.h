#pragma once

#include <linux/filter.h>

#include <string>
#include <vector>

namespace ravix::platform::sandbox {

// A seccomp filter that lets the listed system calls through and kills the process (SIGSYS) on any
// other. It is made ahead, with libseccomp (which allocates), and put in place between fork and exec
// with one prctl, so the program it is for runs under it from its first instruction on; its children
// inherit it, and a filter a child adds can only narrow it further.
//
// What each may do (the lists are in SystemCallFilter.cpp):
// - both: read, write and close what they hold; open, list, make, rename and remove files and folders
//   (the file modes decide where), never with a set-user-id or set-group-id mode (EPERM); map and protect
//   memory; threads, futexes, signals to their own processes, timers, clocks and event waits; sockets of the
//   Unix, IPv4 and IPv6 families and route-netlink sockets only (no nftables, audit or other netlink family,
//   no packet sockets), with every socket call; device controls (ioctl); start programs (clone without new
//   namespaces, execve) and wait for them; their own limits, scheduling and process name; reading their user
//   and group ids.
// - the provider: everything above, and seccomp (it puts the engine's filter in place).
// - the engine (openvpn, and the up program it runs): the same list, without inotify and memfd, which
//   only the provider's toolkit uses, and without seccomp.
// Nothing else: no change of ids (the setuid family: setuid, setresuid, setgroups and the rest), no
// namespaces (unshare, setns, clone with CLONE_NEW*), no ptrace or reading another
// process's memory, no mounts, kernel modules, keyrings, BPF, perf events, io_uring, user faults,
// handles by file id, clock or host name changes, reboots, swap or accounting.
// - the markup parser (ravix-html-bounds), which puts its filter in place itself, on all its threads,
//   once it has started and before it reads its input: memory, its own threads (clone with
//   CLONE_THREAD), futexes, signals to its own process, clocks, event waits, reading and writing the
//   descriptors it holds, reading its own limits. Opening and looking up files answer EACCES and device
//   controls ENOTTY; no sockets of any kind, no new processes or programs, no kill.
// - no file writes (the markup parser's start, before the filter above): every call but those that make,
//   rename, remove or open a file to write, or change its mode, owner, times or attributes (EACCES).
// clone3 and openat2 answer ENOSYS, so that the C library falls back to clone and openat, whose flags and
// modes the filter can read.
class SystemCallFilter
{
public:
    enum class Program { Provider, Engine, MarkupParser, NoFileWrites };

    // Throws std::runtime_error when libseccomp cannot make it. The markup parser's is made in the process
    // it is for (it names that process).
    static SystemCallFilter forProgram(Program program);

    // Between fork and exec (async-signal-safe): puts the filter in place for this process and what it
    // starts. Needs no_new_privs or CAP_SYS_ADMIN. False when the kernel refused it: the child must not
    // go on then.
    bool apply() const noexcept;
    // The same for every thread of the calling process at once (and no_new_privs with it); false, and
    // none has it, when one could not take it. Needs no_new_privs or CAP_SYS_ADMIN in the caller.
    bool applyToAllThreads() const noexcept;

    std::size_t instructions() const { return m_program.size(); }

private:
    static SystemCallFilter exported(void* context); // a libseccomp filter context

    std::vector<sock_filter> m_program;
};

} // namespace ravix::platform::sandbox
