// A stand-in for openvpn that tries system calls under the engine's filter. "probe NAME..." makes each
// named call in a child of its own and prints "NAME exited N" (N: 0 or the call's errno) or "NAME killed
// SIGNAL" for it; "call NAME"
// prints "calling NAME", makes it itself, then prints "survived NAME".

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Gives 0 or the errno, the form every entry of the table shares. The descriptor is left to the
// end of the process, which in "probe" is a child made for this one call.
int openSocket(int family, int type, int protocol)
{
    const int fd = ::socket(family, type, protocol);
    return fd >= 0 ? 0 : errno;
}

// `change` on a file of its own made for it (its path and an open descriptor); 0 or the errno.
int onOwnFile(const std::function<int(const char* path, int fd)>& change)
{
    // mkstemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/ravix-filter-mode-XXXXXX";
    const int fd = ::mkstemp(path);
    // 100 says that the file could not be made and `change` was not tried.
    if (fd < 0)
        return 100;
    // errno is read before close and unlink, either of which could overwrite it.
    const int result = change(path, fd) == 0 ? 0 : errno;
    ::close(fd);
    ::unlink(path);
    return result;
}

// Makes a file with `mode` at a path of its own; 0 or the errno.
int createWithMode(mode_t mode)
{
    char path[] = "/tmp/ravix-filter-mode-XXXXXX";
    // mkstemp serves to find a free name. The file is removed again because open applies `mode`
    // only to a file it creates, and with O_EXCL it would fail with EEXIST on one that is there.
    const int made = ::mkstemp(path);
    if (made < 0)
        return 100;
    ::close(made);
    ::unlink(path);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL, mode);
    // Kept before the clean-up below can change errno.
    const int result = fd >= 0 ? 0 : errno;
    if (fd >= 0)
        ::close(fd);
    ::unlink(path);
    return result;
}

const std::map<std::string, std::function<int()>>& calls()
{
    // Built at the first call, which main makes in the parent, so the children inherit the
    // finished table.
    static const std::map<std::string, std::function<int()>> table{
            {"inet-socket", [] { return openSocket(AF_INET, SOCK_DGRAM, 0); }},
            {"route-netlink", [] { return openSocket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE); }},
            {"nftables-netlink", [] { return openSocket(AF_NETLINK, SOCK_RAW, NETLINK_NETFILTER); }},
            {"packet-socket", [] { return openSocket(AF_PACKET, SOCK_RAW, 0); }},
            {"user-namespace", [] { return ::unshare(CLONE_NEWUSER) == 0 ? 0 : errno; }},
            {"clone-new-net",
                    [] {
                        // The raw system call puts the namespace flag into clone's own flags
                        // argument, where a filter can see it. With a null stack the child goes on
                        // with a copy of the caller's, as after fork.
                        const long child =
                                ::syscall(SYS_clone, CLONE_NEWNET | SIGCHLD, nullptr, nullptr, nullptr, 0);
                        // The child has to leave here, or it would return into main and work
                        // through the remaining names a second time.
                        if (child == 0)
                            ::_exit(0);
                        return child > 0 ? 0 : errno;
                    }},
            {"ptrace", [] { return ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 0 : errno; }},
            {"mount", [] { return ::mount("none", "/", nullptr, MS_REMOUNT, nullptr) == 0 ? 0 : errno; }},
            {"keyctl", [] { return ::syscall(SYS_keyctl, 0, 0, 0, 0, 0) == 0 ? 0 : errno; }},
            {"chmod-plain",
                    [] { return onOwnFile([](const char* path, int) { return ::chmod(path, 0644); }); }},
            {"chmod-setgid",
                    [] { return onOwnFile([](const char* path, int) { return ::chmod(path, 02755); }); }},
            {"fchmod-setuid",
                    [] { return onOwnFile([](const char*, int fd) { return ::fchmod(fd, 04755); }); }},
            {"fchmodat-setgid",
                    [] {
                        return onOwnFile(
                                [](const char* path, int) { return ::fchmodat(AT_FDCWD, path, 02711, 0); });
                    }},
            {"create-plain", [] { return createWithMode(0644); }},
            {"create-setgid", [] { return createWithMode(02755); }},
            {"openat2",
                    [] {
                        // Zeroed because the kernel rejects the call with EINVAL when a field that
                        // does not apply is set, such as a mode without O_CREAT.
                        open_how how = {};
                        how.flags = O_RDONLY;
                        return ::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how) >= 0 ? 0 : errno;
                    }},
            {"fork-and-exec",
                    [] {
                        const pid_t child = ::fork();
                        if (child == 0) {
                            ::execl("/bin/true", "true", nullptr);
                            ::_exit(127);
                        }
                        int status = 0;
                        ::waitpid(child, &status, 0);
                        // 0 from /bin/true, 127 when it could not be run, 128 when the child did
                        // not exit by itself.
                        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
                    }},
    };
    return table;
}

} // namespace

int main(int argc, char** argv)
{
    // Needs a mode and at least one name. Exit code 2 stands for wrong usage, an unknown name
    // included.
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        const auto call = calls().find(argv[i]);
        if (call == calls().end())
            return 2;
        if (mode == "call") {
            std::printf("calling %s\n", argv[i]);
            // Flushed before the call, as a process killed by a signal loses what is still in its
            // buffer. "calling" with no "survived" after it then shows that the call ended the
            // process.
            std::fflush(stdout);
            // The result is dropped: "survived" says that the process lives on, not that the call
            // succeeded.
            call->second();
            std::printf("survived %s\n", argv[i]);
            continue;
        }
        // A child inherits the filter, so a call that kills takes the child alone and the loop can
        // report it and go on.
        const pid_t child = ::fork();
        // The child leaves by _exit, which does not flush the lines buffered by the parent and so
        // does not print them twice. The result is limited to 255 because an exit status has 8
        // bits: 256 would read as 0.
        if (child == 0)
            ::_exit(std::min(call->second(), 255)); // 0 or the errno
        int status = 0;
        ::waitpid(child, &status, 0);
        // A killed child has no exit code, so the signal is asked for first.
        if (WIFSIGNALED(status))
            std::printf("%s killed %d\n", argv[i], WTERMSIG(status));
        else
            std::printf("%s exited %d\n", argv[i], WEXITSTATUS(status));
    }
    std::fflush(stdout);
    return 0;
}
