#include "platform/sandbox/SystemCallFilter.h"

#include <seccomp.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ravix::platform::sandbox {

namespace {

// What a program of the tunnel does: file and folder work by descriptor or path, memory, threads,
// signals, time, waits, sockets (their families are checked apart), starting programs and waiting for
// them (clone's flags are checked apart).
constexpr const char* kCommon[] = {
        // files and folders
        "read",
        "write",
        "readv",
        "writev",
        "pread64",
        "pwrite64",
        "preadv",
        "pwritev",
        "preadv2",
        "pwritev2",
        "lseek",
        "close",
        "close_range",
        "stat",
        "fstat",
        "lstat",
        "newfstatat",
        "statx",
        "statfs",
        "fstatfs",
        "access",
        "faccessat",
        "faccessat2",
        "readlink",
        "readlinkat",
        "getdents",
        "getdents64",
        "getcwd",
        "chdir",
        "fchdir",
        "fcntl",
        "dup",
        "dup2",
        "dup3",
        "pipe",
        "pipe2",
        "flock",
        "fsync",
        "fdatasync",
        "sync_file_range",
        "ftruncate",
        "truncate",
        "fallocate",
        "fadvise64",
        "readahead",
        "copy_file_range",
        "sendfile",
        "splice",
        "rename",
        "renameat",
        "renameat2",
        "unlink",
        "unlinkat",
        "mkdir",
        "mkdirat",
        "rmdir",
        "link",
        "linkat",
        "symlink",
        "symlinkat",
        "chown",
        "fchown",
        "fchownat",
        "lchown",
        "utimensat",
        "utimes",
        "umask",
        "getxattr",
        "lgetxattr",
        "fgetxattr",
        "listxattr",
        "llistxattr",
        "flistxattr",
        // memory
        "brk",
        "mmap",
        "munmap",
        "mprotect",
        "mremap",
        "madvise",
        "msync",
        "mincore",
        "mlock",
        "mlock2",
        "munlock",
        "mlockall",
        "munlockall",
        "membarrier",
        // threads and their bookkeeping
        "futex",
        "set_robust_list",
        "get_robust_list",
        "set_tid_address",
        "rseq",
        "arch_prctl",
        "prctl",
        "sched_yield",
        "sched_getaffinity",
        "sched_setaffinity",
        "sched_getparam",
        "sched_getscheduler",
        "sched_get_priority_max",
        "sched_get_priority_min",
        "getcpu",
        "getpriority",
        "setpriority",
        // signals (kill reaches only processes of the same user)
        "rt_sigaction",
        "rt_sigprocmask",
        "rt_sigreturn",
        "rt_sigsuspend",
        "rt_sigtimedwait",
        "rt_sigpending",
        "sigaltstack",
        "kill",
        "tgkill",
        "tkill",
        "pidfd_open",
        "pidfd_send_signal",
        "restart_syscall",
        "pause",
        // time and waits
        "nanosleep",
        "clock_nanosleep",
        "clock_gettime",
        "clock_getres",
        "gettimeofday",
        "time",
        "alarm",
        "getitimer",
        "setitimer",
        "timer_create",
        "timer_settime",
        "timer_gettime",
        "timer_getoverrun",
        "timer_delete",
        "timerfd_create",
        "timerfd_settime",
        "timerfd_gettime",
        "poll",
        "ppoll",
        "select",
        "pselect6",
        "epoll_create",
        "epoll_create1",
        "epoll_ctl",
        "epoll_wait",
        "epoll_pwait",
        "epoll_pwait2",
        "eventfd",
        "eventfd2",
        "signalfd",
        "signalfd4",
        // sockets: socket() itself is checked apart
        "socketpair",
        "bind",
        "listen",
        "accept",
        "accept4",
        "connect",
        "getsockname",
        "getpeername",
        "setsockopt",
        "getsockopt",
        "sendto",
        "recvfrom",
        "sendmsg",
        "recvmsg",
        "sendmmsg",
        "recvmmsg",
        "shutdown",
        // programs: clone() is checked apart
        "fork",
        "vfork",
        "execve",
        "wait4",
        "waitid",
        "exit",
        "exit_group",
        // who it is and what it may use
        "getpid",
        "getppid",
        "gettid",
        "getuid",
        "geteuid",
        "getgid",
        "getegid",
        "getresuid",
        "getresgid",
        "getgroups",
        "getpgrp",
        "getpgid",
        "getsid",
        "setpgid",
        "setsid",
        "getrusage",
        "times",
        "getrlimit",
        "setrlimit",
        "prlimit64",
        "sysinfo",
        "uname",
        "capget",
        "getrandom",
#if defined(RAVIX_SANITIZE)
        // The sanitizer runtime of the test build asks for the process's personality at start.
        "personality",
#endif
};

// What only the provider does: its toolkit's file watches, and the engine's filter, which libseccomp makes
// after asking the kernel what it supports (a filter can only narrow what the calls allow).
constexpr const char* kProviderOnly[] = {"inotify_init", "inotify_init1", "inotify_add_watch",
        "inotify_rm_watch", "memfd_create", "seccomp"};

// What the markup parser (ravix-html-bounds) does once it has started: compute on memory it maps, read
// its input, write its answer, and run its own threads. Opening files, starting programs, sockets and
// every call that reaches beyond the process are left out; the calls checked apart are below.
constexpr const char* kMarkupParser[] = {
        "read",
        "readv",
        "pread64",
        "write",
        "writev",
        "lseek",
        "close",
        "fstat",
        "brk",
        "mmap",
        "munmap",
        "mprotect",
        "mremap",
        "madvise",
        "futex",
        "set_robust_list",
        "get_robust_list",
        "set_tid_address",
        "rseq",
        "sched_yield",
        "sched_getaffinity",
        "getcpu",
        "rt_sigaction",
        "rt_sigprocmask",
        "rt_sigreturn",
        "rt_sigsuspend",
        "rt_sigtimedwait",
        "rt_sigpending",
        "sigaltstack",
        "restart_syscall",
        "nanosleep",
        "clock_nanosleep",
        "clock_gettime",
        "clock_getres",
        "gettimeofday",
        "time",
        "poll",
        "ppoll",
        "epoll_create1",
        "epoll_ctl",
        "epoll_wait",
        "epoll_pwait",
        "eventfd2",
        "getpid",
        "gettid",
        "getuid",
        "geteuid",
        "getgid",
        "getegid",
        "getrusage",
        "getrandom",
        "exit",
        "exit_group",
#if defined(RAVIX_SANITIZE)
        // The sanitizer runtime of the test build probes memory through a pipe of its own.
        "pipe",
        "pipe2",
#endif
};

constexpr int kNamespaceFlags = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER
        | CLONE_NEWPID | CLONE_NEWNET;

using Context = std::unique_ptr<void, void (*)(scmp_filter_ctx)>;

void check(int result, const std::string& what)
{
    if (result != 0)
        throw std::runtime_error("system-call filter: " + what + ": " + std::strerror(-result));
}

scmp_arg_cmp argument(unsigned int index, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0)
{
    return scmp_arg_cmp{index, op, a, b};
}

void allow(scmp_filter_ctx context, const char* name)
{
    const int call = ::seccomp_syscall_resolve_name(name);
    if (call < 0)
        return; // not a call of this architecture
    check(::seccomp_rule_add(context, SCMP_ACT_ALLOW, call, 0), name);
}

// Files are made and their modes changed without the set-user-id and set-group-id bits: a program of the
// tunnel group's with them, left where others may run it, would give them the group the block lets out.
// A mode with either bit is refused (EPERM). openat2 hides its mode in a structure the filter cannot read:
// it answers ENOSYS, so that the C library falls back to openat.
void addFileModeRules(scmp_filter_ctx ctx)
{
    struct ModeCall
    {
        const char* name;
        unsigned int modeArgument;
    };
    constexpr scmp_datum_t kIdBits = S_ISUID | S_ISGID;
    for (const ModeCall call : {ModeCall{"open", 2}, ModeCall{"openat", 3}, ModeCall{"creat", 1},
                 ModeCall{"chmod", 1}, ModeCall{"fchmod", 1}, ModeCall{"fchmodat", 2}}) {
        const int number = ::seccomp_syscall_resolve_name(call.name);
        if (number < 0)
            continue; // not a call of this architecture
        check(::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, number, 1,
                      argument(call.modeArgument, SCMP_CMP_MASKED_EQ, kIdBits, 0)),
                call.name);
        for (const scmp_datum_t bit : {scmp_datum_t(S_ISUID), scmp_datum_t(S_ISGID)})
            check(::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), number, 1,
                          argument(call.modeArgument, SCMP_CMP_MASKED_EQ, bit, bit)),
                    call.name);
    }
    check(::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2), 0), "openat2");
}

void addMarkupParserRules(scmp_filter_ctx ctx)
{
    for (const char* name : kMarkupParser)
        allow(ctx, name);
    // Threads of its own, never a process (clone without CLONE_THREAD) nor a namespace.
    check(::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                  argument(0, SCMP_CMP_MASKED_EQ, kNamespaceFlags | CLONE_THREAD, CLONE_THREAD)),
            "clone");
    check(::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0), "clone3");
    // Signals to its own threads only (abort() raises through tgkill).
    const auto self = static_cast<scmp_datum_t>(::getpid());
    check(::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, argument(0, SCMP_CMP_EQ, self)),
            "tgkill");
    // Its own limits, read only.
    check(::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 2, argument(0, SCMP_CMP_EQ, 0),
                  argument(2, SCMP_CMP_EQ, 0)),
            "prlimit64");
    // A file it might still look for is not there (a library's lazy lookup fails instead of ending the
    // process); no file is opened, for reading or writing.
    for (const char* name : {"open", "openat", "openat2", "creat", "access", "faccessat", "faccessat2",
                 "stat", "lstat", "newfstatat", "statx", "readlink", "readlinkat"}) {
        const int call = ::seccomp_syscall_resolve_name(name);
        if (call >= 0)
            check(::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EACCES), call, 0), name);
    }
    // Terminal queries (isatty) find no terminal.
    check(::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOTTY), SCMP_SYS(ioctl), 0), "ioctl");
}

// Everything but what makes, changes or removes a file by its path (EACCES), opens one to write, or
// changes what a file says of itself.
void addNoFileWritesRules(scmp_filter_ctx ctx)
{
    for (const char* name : {"mkdir", "mkdirat", "creat", "rename", "renameat", "renameat2", "unlink",
                 "unlinkat", "rmdir", "link", "linkat", "symlink", "symlinkat", "mknod", "mknodat", "chmod",
                 "fchmod", "fchmodat", "chown", "fchown", "fchownat", "lchown", "truncate", "utime", "utimes",
                 "utimensat", "futimesat", "setxattr", "lsetxattr", "fsetxattr", "removexattr",
                 "lremovexattr", "fremovexattr"}) {
        const int call = ::seccomp_syscall_resolve_name(name);
        if (call >= 0)
            check(::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EACCES), call, 0), name);
    }
    struct OpenCall
    {
        const char* name;
        unsigned int flagsArgument;
    };
    for (const OpenCall call : {OpenCall{"open", 1}, OpenCall{"openat", 2}}) {
        const int number = ::seccomp_syscall_resolve_name(call.name);
        for (const scmp_datum_t bit : {scmp_datum_t(O_WRONLY), scmp_datum_t(O_RDWR), scmp_datum_t(O_CREAT),
                     scmp_datum_t(O_TRUNC), scmp_datum_t(O_APPEND), scmp_datum_t(__O_TMPFILE)}) {
            if (number >= 0)
                check(::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EACCES), number, 1,
                              argument(call.flagsArgument, SCMP_CMP_MASKED_EQ, bit, bit)),
                        call.name);
        }
    }
    check(::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2), 0), "openat2");
}

} // namespace

SystemCallFilter SystemCallFilter::forProgram(Program program)
{
    Context context(::seccomp_init(program == Program::NoFileWrites ? SCMP_ACT_ALLOW : SCMP_ACT_KILL_PROCESS),
            ::seccomp_release);
    if (!context)
        throw std::runtime_error("system-call filter: seccomp_init failed");
    scmp_filter_ctx ctx = context.get();
    if (program == Program::NoFileWrites) {
        addNoFileWritesRules(ctx);
        return exported(ctx);
    }
    if (program == Program::MarkupParser) {
        addMarkupParserRules(ctx);
        return exported(ctx);
    }
    for (const char* name : kCommon)
        allow(ctx, name);
    if (program == Program::Provider) {
        for (const char* name : kProviderOnly)
            allow(ctx, name);
    }
    // Sockets of these families only; netlink for routes and links only. The whole argument is compared:
    // a value with bits above the int's set matches none and is killed.
    for (const int family : {AF_UNIX, AF_INET, AF_INET6})
        check(::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(socket), 1, argument(0, SCMP_CMP_EQ, family)),
                "socket");
    check(::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(socket), 2, argument(0, SCMP_CMP_EQ, AF_NETLINK),
                  argument(2, SCMP_CMP_EQ, NETLINK_ROUTE)),
            "socket");
    // New processes and threads, never in new namespaces.
    check(::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                  argument(0, SCMP_CMP_MASKED_EQ, kNamespaceFlags, 0)),
            "clone");
    check(::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0), "clone3");
    addFileModeRules(ctx);
    // Device controls: the tun device's, sockets', terminals' (without a controlling terminal, which netd's
    // child gives up, none can push input into one).
    allow(ctx, "ioctl");

    return exported(ctx);
}

SystemCallFilter SystemCallFilter::exported(void* ctx)
{
    // libseccomp writes the program to a descriptor only (before 2.6).
    const int memory = ::memfd_create("seccomp", MFD_CLOEXEC);
    if (memory < 0)
        throw std::runtime_error(std::string("system-call filter: memfd_create: ") + std::strerror(errno));
    const auto closeMemory = std::unique_ptr<int, void (*)(int*)>(new int(memory), [](int* fd) {
        ::close(*fd);
        delete fd;
    });
    check(::seccomp_export_bpf(ctx, memory), "export");
    struct stat info = {};
    if (::fstat(memory, &info) != 0 || info.st_size <= 0 || info.st_size % sizeof(sock_filter) != 0)
        throw std::runtime_error("system-call filter: the exported program does not read");
    SystemCallFilter filter;
    filter.m_program.resize(static_cast<std::size_t>(info.st_size) / sizeof(sock_filter));
    if (::pread(memory, filter.m_program.data(), static_cast<std::size_t>(info.st_size), 0) != info.st_size)
        throw std::runtime_error("system-call filter: the exported program does not read");
    return filter;
}

bool SystemCallFilter::apply() const noexcept
{
    if (m_program.empty())
        return false;
    sock_fprog program{static_cast<unsigned short>(m_program.size()),
            const_cast<sock_filter*>(m_program.data())};
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

bool SystemCallFilter::applyToAllThreads() const noexcept
{
    if (m_program.empty())
        return false;
    sock_fprog program{static_cast<unsigned short>(m_program.size()),
            const_cast<sock_filter*>(m_program.data())};
    // Nonzero also when a thread could not take it (its id): then none has it.
    return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

} // namespace ravix::platform::sandbox
