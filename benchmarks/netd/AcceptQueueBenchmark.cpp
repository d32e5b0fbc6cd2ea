// accept_queue_benchmark [--seconds S] [--backlog B] [--stall-ms T]
// What the kernel allows on one listening Unix socket while one client connects and closes in a loop:
// a bare server that does nothing but accept, read the peer's credentials (as netd must before it knows
// whose the connection is) and close, as fast as one thread can; a looping client; and another client that
// connects (without waiting for a full queue, as netd_load_benchmark's callers do), then closes, once a
// millisecond. Prints the accepts per second, the looping client's connects and refusals per second, and
// the share of the other client's connects refused: alone, with the looping client, and with it while the
// server stops accepting for T ms (default 50) every 100 ms, as a server does whose one thread also
// answers requests (netd encoding root's list of every member's profiles takes 40-60 ms).

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_un address(const std::string& path)
{
    sockaddr_un result = {};
    result.sun_family = AF_UNIX;
    std::strncpy(result.sun_path, path.c_str(), sizeof result.sun_path - 1);
    return result;
}

// A non-blocking connect: false when the queue is full (EAGAIN) or it failed otherwise.
bool connectOnce(const sockaddr_un& to)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    if (fd >= 0)
        ::close(fd);
    return connected;
}

struct Counts
{
    std::atomic<unsigned long long> attempts{0};
    std::atomic<unsigned long long> refused{0};
};

void measure(const std::string& path, int seconds, int backlog, bool withLoop, int stallMs)
{
    ::unlink(path.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_un at = address(path);
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0
            || ::listen(listener, backlog) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    std::atomic<bool> stop{false};
    unsigned long long accepted = 0;
    std::thread server([&] {
        auto nextStall = Clock::now() + std::chrono::milliseconds(100);
        while (!stop) {
            if (stallMs > 0 && Clock::now() >= nextStall) {
                std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
                nextStall = Clock::now() + std::chrono::milliseconds(100);
            }
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                pollfd ready{listener, POLLIN, 0};
                ::poll(&ready, 1, 10); // until one is queued, or to look at `stop` again
                continue;
            }
            ucred peer = {};
            socklen_t size = sizeof peer;
            ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size);
            ::close(fd);
            ++accepted;
        }
    });
    Counts loop;
    Counts other;
    // The looping client is a process of its own, as a member's is.
    int report[2];
    if (::pipe(report) != 0)
        std::exit(1);
    const pid_t looper = withLoop ? ::fork() : -1;
    if (looper == 0) {
        unsigned long long attempts = 0;
        unsigned long long refused = 0;
        while (Clock::now() < end) {
            ++attempts;
            refused += connectOnce(at) ? 0 : 1;
        }
        const std::string text = std::to_string(attempts) + " " + std::to_string(refused);
        (void)!::write(report[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(report[1]);
    while (Clock::now() < end) {
        ++other.attempts;
        other.refused += connectOnce(at) ? 0 : 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (looper > 0) {
        char buffer[64] = {};
        (void)!::read(report[0], buffer, sizeof buffer - 1);
        ::waitpid(looper, nullptr, 0);
        unsigned long long attempts = 0;
        unsigned long long refused = 0;
        std::sscanf(buffer, "%llu %llu", &attempts, &refused);
        loop.attempts = attempts;
        loop.refused = refused;
    }
    ::close(report[0]);
    stop = true;
    server.join();
    ::close(listener);
    ::unlink(path.c_str());
    std::printf("%s (backlog %d, the server stalled %d ms every 100 ms):\n",
            withLoop ? "with a client connecting and closing in a loop" : "alone", backlog, stallMs);
    std::printf("  server: %.0f accepts/s\n", double(accepted) / seconds);
    if (withLoop)
        std::printf("  looping client: %.0f connects/s, %.0f refused/s\n", double(loop.attempts) / seconds,
                double(loop.refused) / seconds);
    std::printf("  other client: %llu connects, %.1f%% refused\n", other.attempts.load(),
            other.attempts ? 100.0 * double(other.refused) / double(other.attempts) : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = 5;
    int backlog = 4096;
    int stallMs = 50;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--backlog") == 0)
            backlog = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--stall-ms") == 0)
            stallMs = std::max(0, std::atoi(argv[i + 1]));
    }
    const char* temporary = std::getenv("TMPDIR");
    std::string folder = std::string(temporary && *temporary ? temporary : "/tmp") + "/accept-queue-XXXXXX";
    if (!::mkdtemp(folder.data()))
        return 1;
    const std::string path = folder + "/socket";
    measure(path, seconds, backlog, false, 0);
    measure(path, seconds, backlog, true, 0);
    measure(path, seconds, backlog, true, stallMs);
    ::rmdir(folder.c_str());
    return 0;
}
