// Loaded into ravix-html-bounds by its confinement test (LD_PRELOAD): the program's first write to its
// standard output, which comes after its filter is in place, first makes the system call that
// RAVIX_FORBIDDEN_CALL names (on the file RAVIX_FORBIDDEN_CALL_PATH for the opens). A call the filter
// kills ends the program there (SIGSYS); a refused one is told on standard error ("forbidden call: -1
// <errno>") and the program goes on; one that succeeds ends the program with status 99.

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool tried = false;

long forbiddenCall(const char* name)
{
    const char* path = std::getenv("RAVIX_FORBIDDEN_CALL_PATH");
    if (std::strcmp(name, "socket-unix") == 0)
        return syscall(SYS_socket, AF_UNIX, SOCK_STREAM, 0);
    if (std::strcmp(name, "socket-inet") == 0)
        return syscall(SYS_socket, AF_INET, SOCK_DGRAM, 0);
    if (std::strcmp(name, "socket-netlink") == 0)
        return syscall(SYS_socket, AF_NETLINK, SOCK_RAW, 0);
    if (std::strcmp(name, "fork") == 0)
        return syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (std::strcmp(name, "execve") == 0) {
        char* const argv[] = {const_cast<char*>("true"), nullptr};
        return syscall(SYS_execve, "/bin/true", argv, environ);
    }
    if (std::strcmp(name, "unshare") == 0)
        return syscall(SYS_unshare, CLONE_NEWUSER);
    if (std::strcmp(name, "thread-in-new-namespace") == 0)
        return syscall(SYS_clone, CLONE_VM | CLONE_THREAD | CLONE_SIGHAND | CLONE_NEWNET, 0, 0, 0, 0);
    if (std::strcmp(name, "kill-parent") == 0)
        return syscall(SYS_kill, getppid(), 0);
    if (std::strcmp(name, "ptrace") == 0)
        return syscall(SYS_ptrace, PTRACE_TRACEME, 0, 0, 0);
    if (std::strcmp(name, "open-write") == 0)
        return syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT, 0600);
    if (std::strcmp(name, "open-read") == 0)
        return syscall(SYS_openat, AT_FDCWD, path, O_RDONLY);
    return 0;
}

void tryForbiddenCall(const char* name)
{
    const long result = forbiddenCall(name);
    char line[64];
    const int length =
            std::snprintf(line, sizeof line, "forbidden call: %ld %d\n", result, result < 0 ? errno : 0);
    syscall(SYS_write, STDERR_FILENO, line, static_cast<size_t>(length));
    if (result >= 0)
        _exit(99); // allowed: the test fails on this status
}

// With RAVIX_FORBIDDEN_CALL_THREAD set, the call comes from a thread started as the library loads, long
// before the program confines itself. The two hand over by futex words: zero before anything runs, where a
// std::condition_variable would be made by this library's initializers only after the thread may wait on it.
int called = 0; // the first write has come
int done = 0;   // the thread has made its call

void waitFor(int& word)
{
    while (__atomic_load_n(&word, __ATOMIC_ACQUIRE) == 0)
        syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
}

void post(int& word)
{
    __atomic_store_n(&word, 1, __ATOMIC_RELEASE);
    syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

__attribute__((constructor)) void startEarlyThread()
{
    const char* name = std::getenv("RAVIX_FORBIDDEN_CALL");
    if (!std::getenv("RAVIX_FORBIDDEN_CALL_THREAD") || !name || !*name)
        return;
    std::thread([name] {
        waitFor(called);
        tryForbiddenCall(name);
        post(done);
    }).detach();
}

} // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t size)
{
    if (fd == STDOUT_FILENO && !tried) {
        tried = true;
        const char* name = std::getenv("RAVIX_FORBIDDEN_CALL");
        if (name && *name && std::getenv("RAVIX_FORBIDDEN_CALL_THREAD")) {
            post(called);
            waitFor(done);
        } else if (name && *name) {
            tryForbiddenCall(name);
        }
    }
    return syscall(SYS_write, fd, buffer, size);
}
