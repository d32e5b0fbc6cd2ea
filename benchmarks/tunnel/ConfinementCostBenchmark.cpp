// What two parts of the confined engine's setting cost per call and per packet, on one core, without
// the noise of a whole tunnel:
//
// calls: the system calls the engine makes for each packet (read and write on the tun device, sendto and
// recvfrom on its socket, poll), each made on an object where it returns at once, in a child with no
// filter, with one filter that allows everything, with the engine's filters (the provider's and the
// engine's own on top, as the engine has them), and, for scale, with the engine's filters under one
// that looks at read's first argument (a call the kernel cannot answer from its cache of constant
// allows runs every filter's program). Nanoseconds per call, median over the rounds, and each way's
// difference from no filter, taken per round.
//
// block (root): in a network namespace of its own with two tun devices nobody reads (an uplink and a
// tunnel device: what is sent out of them is dropped after the egress hook), a UDP sendto of 100
// bytes from the providers' group to the server (an engine's packet) and from another group out of the
// tunnel device (a packet of the tunnel), with no table, with two tables that have only an empty
// postrouting chain, with the kill switch's inet tables alone (a kernel without an egress hook), and
// with all its tables as netd keeps them (the netdev ones hook the uplink). Nanoseconds per sendto as
// above.
//
// Each round runs every way, the order turned from round to round.
//
//   confinement_cost_benchmark calls [--rounds N] [--calls N]
//   sudo confinement_cost_benchmark block [--rounds N] [--packets N]

#include <seccomp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/netext/netd/KillSwitch.h"
#include "platform/sandbox/SystemCallFilter.h"

namespace {

using ravix::platform::sandbox::SystemCallFilter;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int option(int argc, char** argv, const char* name, int fallback)
{
    for (int i = 2; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return std::max(1, std::atoi(argv[i + 1]));
    }
    return fallback;
}

// Runs `measure` in a child and returns the figures it wrote back; throws when the child failed.
std::vector<double> inChild(std::size_t count, const std::function<std::vector<double>()>& measure)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        ::close(pipeFds[0]);
        std::vector<double> figures;
        try {
            figures = measure();
        } catch (const std::exception& error) {
            (void)std::fprintf(stderr, "confinement_cost_benchmark: %s\n", error.what());
            _exit(1);
        }
        const auto size = static_cast<ssize_t>(figures.size() * sizeof(double));
        _exit(figures.size() == count && ::write(pipeFds[1], figures.data(), size_t(size)) == size ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::vector<double> figures(count);
    const auto size = static_cast<ssize_t>(count * sizeof(double));
    const bool read = ::read(pipeFds[0], figures.data(), size_t(size)) == size;
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("a measuring child failed (status " + std::to_string(status) + ")");
    return figures;
}

// Prints, per row, each way's median and its difference from the first way's, taken per round.
// figures[way][row] holds one value a round.
void report(const std::vector<std::string>& ways, const std::vector<std::string>& rows,
        const std::vector<std::vector<std::vector<double>>>& figures, const char* unit)
{
    std::printf("%-10s", unit);
    for (std::size_t w = 0; w < ways.size(); ++w)
        std::printf(" %28s", ways[w].c_str());
    std::printf("\n");
    for (std::size_t row = 0; row < rows.size(); ++row) {
        std::printf("%-10s", rows[row].c_str());
        for (std::size_t w = 0; w < ways.size(); ++w) {
            const std::vector<double>& values = figures[w][row];
            if (w == 0) {
                std::printf(" %28.0f", median(values));
                continue;
            }
            std::vector<double> differences;
            for (std::size_t r = 0; r < values.size(); ++r)
                differences.push_back(values[r] - figures[0][row][r]);
            char cell[64];
            (void)std::snprintf(cell, sizeof cell, "%.0f (%+.0f)", median(values), median(differences));
            std::printf(" %28s", cell);
        }
        std::printf("\n");
    }
}

// --- calls ---

enum class FilterWay { None, AllowAll, Engine, EngineUnderArgumentRule };

void putFilters(FilterWay way)
{
    if (way == FilterWay::None)
        return;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        throw std::runtime_error("no_new_privs");
    if (way == FilterWay::AllowAll || way == FilterWay::EngineUnderArgumentRule) {
        scmp_filter_ctx context = ::seccomp_init(SCMP_ACT_ALLOW);
        if (!context)
            throw std::runtime_error("seccomp_init");
        int result = 0;
        if (way == FilterWay::EngineUnderArgumentRule) // a descriptor number nothing uses
            result = ::seccomp_rule_add(context, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(read), 1,
                    scmp_arg_cmp{0, SCMP_CMP_EQ, 987654, 0});
        if (result == 0)
            result = ::seccomp_load(context);
        ::seccomp_release(context);
        if (result != 0)
            throw std::runtime_error("the allow-all filter");
    }
    if (way == FilterWay::Engine || way == FilterWay::EngineUnderArgumentRule) {
        const SystemCallFilter provider = SystemCallFilter::forProgram(SystemCallFilter::Program::Provider);
        const SystemCallFilter engine = SystemCallFilter::forProgram(SystemCallFilter::Program::Engine);
        if (!provider.apply() || !engine.apply())
            throw std::runtime_error("the engine's filters");
    }
}

const std::vector<std::string> kCalls = {"read", "write", "sendto", "recvfrom", "poll"};

// Nanoseconds per call of each of kCalls, `calls` times each.
std::vector<double> measureCalls(FilterWay way, int calls)
{
    putFilters(way);
    int pipeFds[2];
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0 || devNull < 0 || udp < 0
            || ::bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error(std::string("the calls' objects: ") + std::strerror(errno));
    char buffer[64] = {};
    pollfd waited{udp, POLLIN, 0};
    // Each returns at once: an empty pipe, /dev/null, a descriptor that is not open, an empty socket.
    const std::function<void()> call[] = {
            [&] { (void)!::read(pipeFds[0], buffer, 1); },
            [&] { (void)!::write(devNull, buffer, 1); },
            [&] { (void)::sendto(-1, buffer, 1, 0, nullptr, 0); },
            [&] { (void)::recvfrom(udp, buffer, sizeof buffer, 0, nullptr, nullptr); },
            [&] { (void)::poll(&waited, 1, 0); },
    };
    std::vector<double> figures;
    for (const auto& one : call) {
        for (int i = 0; i < calls / 10; ++i)
            one();
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i)
            one();
        figures.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls);
    }
    return figures;
}

int runCalls(int rounds, int calls)
{
    const std::vector<std::string> ways = {"no filter", "one allow-all", "the engine's", "+ read's argument"};
    std::vector<std::vector<std::vector<double>>> figures(ways.size(),
            std::vector<std::vector<double>>(kCalls.size()));
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < ways.size(); ++i) {
            const std::size_t w = (i + std::size_t(round)) % ways.size();
            const std::vector<double> measured =
                    inChild(kCalls.size(), [&] { return measureCalls(FilterWay(w), calls); });
            for (std::size_t c = 0; c < kCalls.size(); ++c)
                figures[w][c].push_back(measured[c]);
        }
    }
    std::printf(
            "%d rounds of %d calls each; ns per call, median (its difference from no filter, per round)\n",
            rounds, calls);
    report(ways, kCalls, figures, "ns/call");
    return 0;
}

// --- block ---

constexpr gid_t kProviderGroup = 64999;
constexpr char kServer[] = "10.99.0.1";
constexpr char kTunnelPeer[] = "10.98.0.1";
constexpr char kTunnelDevice[] = "rawtun0";

int run(std::vector<std::string> command, const std::string& input = {})
{
    int pipeFds[2] = {-1, -1};
    if (!input.empty() && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        if (pipeFds[0] >= 0)
            ::dup2(pipeFds[0], STDIN_FILENO);
        std::vector<char*> arguments;
        for (std::string& argument : command)
            arguments.push_back(argument.data());
        arguments.push_back(nullptr);
        ::execvp(arguments[0], arguments.data());
        _exit(127);
    }
    if (pipeFds[0] >= 0) {
        ::close(pipeFds[0]);
        (void)!::write(pipeFds[1], input.data(), input.size());
        ::close(pipeFds[1]);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void must(int status, const std::string& what)
{
    if (status != 0)
        throw std::runtime_error(what + " failed (" + std::to_string(status) + ")");
}

// Nanoseconds per sendto of 100 bytes to `destination` as `group`, `packets` times.
std::vector<double> measureSends(const char* destination, gid_t group, int packets)
{
    if (::setgid(group) != 0)
        throw std::runtime_error(std::string("setgid: ") + std::strerror(errno));
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(9);
    if (udp < 0 || ::inet_pton(AF_INET, destination, &address.sin_addr) != 1)
        throw std::runtime_error("the sending socket");
    char payload[100] = {};
    const auto send = [&] {
        return ::sendto(udp, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&address),
                       sizeof address)
                == ssize_t(sizeof payload);
    };
    for (int i = 0; i < packets / 10; ++i) {
        if (!send())
            throw std::runtime_error(std::string("sendto: ") + std::strerror(errno));
    }
    const auto start = Clock::now();
    for (int i = 0; i < packets; ++i)
        (void)send();
    return {std::chrono::duration<double, std::nano>(Clock::now() - start).count() / packets};
}

int runBlock(int rounds, int packets)
{
    if (::geteuid() != 0) {
        (void)std::fprintf(stderr, "confinement_cost_benchmark: block needs root\n");
        return 2;
    }
    if (::unshare(CLONE_NEWNET) != 0)
        throw std::runtime_error(std::string("a network namespace: ") + std::strerror(errno));
    must(run({"ip", "link", "set", "lo", "up"}), "lo");
    for (const auto& [device, address] :
            {std::pair{"uplink0", "10.99.0.2/24"}, {kTunnelDevice, "10.98.0.2/24"}}) {
        must(run({"ip", "tuntap", "add", "dev", device, "mode", "tun"}), device);
        must(run({"ip", "address", "add", address, "dev", device}), device);
        must(run({"ip", "link", "set", device, "up"}), device);
    }
    ravix::platform::KillSwitchPolicy policy;
    policy.providerGroup = kProviderGroup;
    policy.tunnelInterfaces = {kTunnelDevice};
    policy.servers = {kServer};
    policy.egressDevices = {"uplink0"}; // the links but loopback and the tunnel's, as netd reads them
    // The owned copies without their owner flag, which would take them away with nft's socket.
    const auto owned = [&](bool egressHook) {
        std::string script = ravix::platform::ownedKillSwitchScript(policy, egressHook);
        for (std::size_t at; (at = script.find("  flags owner\n")) != std::string::npos;)
            script.erase(at, std::strlen("  flags owner\n"));
        return script;
    };
    const std::string emptyChains = "table inet empty_a {\n  chain postrouting {\n"
                                    "    type filter hook postrouting priority 0; policy accept;\n  }\n}\n"
                                    "table inet empty_b {\n  chain postrouting {\n"
                                    "    type filter hook postrouting priority 0; policy accept;\n  }\n}\n";
    const std::vector<std::string> ways = {"no table", "two empty chains", "inet tables only", "the block"};
    const std::string scripts[] = {"", emptyChains,
            ravix::platform::killSwitchScript(policy, false) + owned(false),
            ravix::platform::killSwitchScript(policy) + owned(true)};
    const std::vector<std::string> rows = {"engine", "tunnel"};
    std::vector<std::vector<std::vector<double>>> figures(ways.size(), std::vector<std::vector<double>>(2));
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < ways.size(); ++i) {
            const std::size_t w = (i + std::size_t(round)) % ways.size();
            must(run({"nft", "flush", "ruleset"}), "nft flush");
            if (!scripts[w].empty())
                must(run({"nft", "-f", "-"}, scripts[w]), "nft -f (" + ways[w] + ")");
            figures[w][0].push_back(
                    inChild(1, [&] { return measureSends(kServer, kProviderGroup, packets); })[0]);
            figures[w][1].push_back(inChild(1, [&] { return measureSends(kTunnelPeer, 0, packets); })[0]);
        }
    }
    std::printf("%d rounds of %d packets each; engine: the providers' group to its server, tunnel: another "
                "group\n"
                "out of the tunnel device; ns per sendto, median (its difference from no table, per round)\n",
            rounds, packets);
    report(ways, rows, figures, "ns/packet");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "calls")
            return runCalls(option(argc, argv, "--rounds", 15), option(argc, argv, "--calls", 200'000));
        if (mode == "block")
            return runBlock(option(argc, argv, "--rounds", 15), option(argc, argv, "--packets", 100'000));
    } catch (const std::exception& error) {
        (void)std::fprintf(stderr, "confinement_cost_benchmark: %s\n", error.what());
        return 1;
    }
    (void)std::fprintf(stderr,
            "usage: confinement_cost_benchmark calls|block [--rounds N] [--calls N|--packets N]\n");
    return 2;
}
