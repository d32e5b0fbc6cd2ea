// A provider that hands ravix-netd's socket over to a test: connects to the Unix socket named by
// RAVIX_RELAY_SOCKET and copies bytes both ways, unchanged, until either side closes. The test then speaks
// the provider's frames itself.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ravix::test {
namespace {

bool copy(int from, int to)
{
    char buffer[65536];
    const ssize_t n = ::read(from, buffer, sizeof(buffer));
    if (n <= 0)
        return n < 0 && errno == EINTR;
    for (ssize_t sent = 0; sent < n;) {
        const ssize_t m = ::send(to, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
        if (m < 0 && errno == EINTR)
            continue;
        if (m <= 0)
            return false;
        sent += m;
    }
    return true;
}

} // namespace
} // namespace ravix::test

using namespace ravix::test;

int main(int argc, char** argv)
{
    int host = -1;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--host-fd") == 0)
            host = std::atoi(argv[i + 1]);
    }
    const char* path = std::getenv("RAVIX_RELAY_SOCKET");
    if (host < 0 || !path)
        return 2;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(path);
    if (length >= sizeof(address.sun_path))
        return 2;
    std::memcpy(address.sun_path, path, length + 1);
    const int test = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (test < 0 || ::connect(test, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return 2;
    pollfd fds[2] = {{host, POLLIN, 0}, {test, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (fds[0].revents != 0 && !copy(host, test))
            return 0;
        if (fds[1].revents != 0 && !copy(test, host))
            return 0;
    }
}
