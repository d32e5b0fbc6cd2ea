// A stand-in for openvpn that tries system calls under the engine's filter. "probe NAME..." makes each
// named call in a child of its own and prints "NAME exited N" or "NAME killed SIGNAL" for it; "call NAME"
// prints "calling NAME", makes it itself, then prints "survived NAME".

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include <linux/netlink.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int openSocket(int family, int type, int protocol)
{
    const int fd = ::socket(family, type, protocol);
    return fd >= 0 ? 0 : errno;
}

const std::map<std::string, std::function<int()>>& calls()
{
    static const std::map<std::string, std::function<int()>> table{
            {"inet-socket", [] { return openSocket(AF_INET, SOCK_DGRAM, 0); }},
            {"route-netlink", [] { return openSocket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE); }},
            {"nftables-netlink", [] { return openSocket(AF_NETLINK, SOCK_RAW, NETLINK_NETFILTER); }},
            {"packet-socket", [] { return openSocket(AF_PACKET, SOCK_RAW, 0); }},
            {"user-namespace", [] { return ::unshare(CLONE_NEWUSER) == 0 ? 0 : errno; }},
            {"clone-new-net",
                    [] {
                        const long child =
                                ::syscall(SYS_clone, CLONE_NEWNET | SIGCHLD, nullptr, nullptr, nullptr, 0);
                        if (child == 0)
                            ::_exit(0);
                        return child > 0 ? 0 : errno;
                    }},
            {"ptrace", [] { return ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 0 : errno; }},
            {"mount", [] { return ::mount("none", "/", nullptr, MS_REMOUNT, nullptr) == 0 ? 0 : errno; }},
            {"keyctl", [] { return ::syscall(SYS_keyctl, 0, 0, 0, 0, 0) == 0 ? 0 : errno; }},
            {"fork-and-exec",
                    [] {
                        const pid_t child = ::fork();
                        if (child == 0) {
                            ::execl("/bin/true", "true", nullptr);
                            ::_exit(127);
                        }
                        int status = 0;
                        ::waitpid(child, &status, 0);
                        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
                    }},
    };
    return table;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        const auto call = calls().find(argv[i]);
        if (call == calls().end())
            return 2;
        if (mode == "call") {
            std::printf("calling %s\n", argv[i]);
            std::fflush(stdout);
            call->second();
            std::printf("survived %s\n", argv[i]);
            continue;
        }
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(call->second() == 0 ? 0 : 1);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (WIFSIGNALED(status))
            std::printf("%s killed %d\n", argv[i], WTERMSIG(status));
        else
            std::printf("%s exited %d\n", argv[i], WEXITSTATUS(status));
    }
    std::fflush(stdout);
    return 0;
}
