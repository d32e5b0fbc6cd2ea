/*
 * Both ends of a one-byte protocol by which a separate process keeps a netfilter socket open for
 * another. runBlockHolder() is the server: a single loop polls a stop pipe, the listener and the
 * connections, and hands each ready connection to serve(), which works on the one kept descriptor
 * that all connections share. The remaining exported functions are the client's and need a
 * connection from connectToBlockHolder(). ask() sends and waits for a limited time;
 * askToKeepSocket() and keptSocketAnswer() split that for an event loop, and the second would
 * block if called before the connection is readable.
 */
#include "platform/netext/netd/BlockHolder.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/files/PeerCredentials.h"

namespace ravix::platform {

namespace {

constexpr std::size_t kMaxConnections = 8; // netd's, an administrator's verb, and a few to spare
constexpr int kAnswerTimeoutMs = 5000;

// Global because a signal handler gets no context; the byte written here wakes the poll in
// runBlockHolder().
int stopPipe[2] = {-1, -1};

void onStopSignal(int)
{
    const char byte = 1;
    // The pipe does not block, so a write to a full one fails at once; the bytes already waiting
    // are enough to stop the loop.
    [[maybe_unused]] const auto written = ::write(stopPipe[1], &byte, 1);
}

sockaddr_un addressOf(const std::string& path, bool& fits)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, to leave room for the terminating NUL: with Linux's 108-byte sun_path the
    // longest path is 107 bytes. When it does not fit, the returned address has an empty path, so
    // callers must look at `fits` first.
    fits = path.size() < sizeof address.sun_path;
    if (fits)
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// One byte, with a descriptor when `fd` is one.
bool sendByte(int socket, char byte, int fd)
{
    iovec data{&byte, 1};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        // CMSG_LEN is the length without the trailing padding, while the buffer is sized by
        // CMSG_SPACE, which includes it; receiveByte() works out the number of descriptors from
        // this length.
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    }
    ssize_t sent;
    do
        sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    // MSG_NOSIGNAL turns a closed peer into EPIPE, so the sender gets false here instead of being
    // killed by SIGPIPE.
    return sent == 1;
}

// One byte and the descriptor that came with it, if any; 0 at the end of the connection, -1 on an error.
int receiveByte(int socket, char& byte, UniqueFd& fd)
{
    iovec data{&byte, 1};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    // There is room for four descriptors although the protocol sends one; the loop below has to
    // take up each one that arrives, or it would stay open in this process.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do
        got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    // Every descriptor that came is closed but the first.
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        // On 64-bit Linux the header takes 16 bytes, so a cmsg_len of 24 means (24 - 16) / 4 = 2
        // descriptors.
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int received;
            std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof received);
            if (!fd.isValid())
                fd.reset(received);
            else
                ::close(received);
        }
    }
    return got < 0 ? -1 : static_cast<int>(got);
}

// Both the domain and the protocol have to match, since protocol numbers mean something only
// within their domain. A descriptor that is no socket fails at the first getsockopt.
bool isNetfilterSocket(int fd)
{
    int domain = 0;
    int protocol = 0;
    socklen_t length = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0)
        return false;
    // getsockopt writes the result's size back into `length`, so it is set again for the second
    // call.
    length = sizeof protocol;
    return ::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) == 0 && domain == AF_NETLINK
            && protocol == NETLINK_NETFILTER;
}

// A peer whose credentials cannot be read counts as a stranger.
bool peerIsOwnUid(int socket)
{
    const auto peer = peerCredentials(socket);
    return peer && peer->uid == ::geteuid();
}

// "READY=1" to systemd, where it started the holder as a notify service.
void tellSystemdReady()
{
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (!path || (path[0] != '/' && path[0] != '@'))
        return;
    bool fits = false;
    sockaddr_un address = addressOf(path, fits);
    if (!fits)
        return;
    // The length leaves out the trailing NUL, because in an abstract name every counted byte is
    // part of the name. "@abc" gives 2 + 4 = 6 bytes, with the '@' then replaced by a NUL.
    socklen_t length = offsetof(sockaddr_un, sun_path) + std::strlen(path);
    if (path[0] == '@')
        address.sun_path[0] = '\0'; // abstract
    const UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    static constexpr char kReady[] = "READY=1";
    if (socket.isValid())
        (void)::sendto(socket.get(), kReady, sizeof kReady - 1, MSG_NOSIGNAL,
                reinterpret_cast<const sockaddr*>(&address), length);
}

// One request of a connection; false when the connection is to go.
bool serve(int connection, UniqueFd& kept)
{
    char request = 0;
    UniqueFd received;
    if (receiveByte(connection, request, received) <= 0)
        return false;
    switch (request) {
    case 'T':
        // Passing a descriptor gives the receiver a duplicate, so the holder still keeps its own
        // after a take.
        return sendByte(connection, kept.isValid() ? 'Y' : 'N', kept.get());
    case 'K':
        // Checked before `kept` is touched: a refused request leaves the earlier socket in place.
        if (!received.isValid() || !isNetfilterSocket(received.get()))
            return sendByte(connection, 'E', -1);
        kept = std::move(received);
        (void)std::fprintf(stderr, "keeping ravix-netd's nftables socket\n");
        return sendByte(connection, 'Y', -1);
    case 'D':
        if (kept.isValid())
            (void)std::fprintf(stderr, "let go of ravix-netd's nftables socket\n");
        kept.reset();
        // Also 'Y' when nothing was kept, so dropping twice does no harm.
        return sendByte(connection, 'Y', -1);
    default:
        return false;
    }
}

bool sendRequest(int connection, char request, int fd, std::string& error)
{
    if (sendByte(connection, request, fd))
        return true;
    error = std::strerror(errno);
    return false;
}

// The one-byte answer that is waiting on the connection (or its end).
std::optional<char> readAnswer(int connection, UniqueFd& answerFd, std::string& error)
{
    char answer = 0;
    const int got = receiveByte(connection, answer, answerFd);
    if (got <= 0) {
        error = got == 0 ? "the holder closed the connection" : std::strerror(errno);
        return std::nullopt;
    }
    return answer;
}

// Sends `request` (with `fd` where it is one) and waits for the one-byte answer.
std::optional<char> ask(int connection, char request, int fd, UniqueFd& answerFd, std::string& error)
{
    if (!sendRequest(connection, request, fd, error))
        return std::nullopt;
    pollfd ready{connection, POLLIN, 0};
    int polled;
    do
        polled = ::poll(&ready, 1, kAnswerTimeoutMs);
    while (polled < 0 && errno == EINTR);
    // 0 means the five seconds ran out. A holder that hangs up makes the poll return 1 as well,
    // and readAnswer() then reports the closed connection.
    if (polled != 1) {
        error = "no answer";
        return std::nullopt;
    }
    return readAnswer(connection, answerFd, error);
}

bool isKeptAnswer(const std::optional<char>& answer, std::string& error)
{
    // Without an answer, `error` already holds the reason from the send, the poll or the read, and
    // is left as it is.
    if (answer && *answer != 'Y')
        error = "refused";
    return answer == 'Y';
}

} // namespace

int runBlockHolder(const std::string& socketPath)
{
    // Bound and listening beside the path, then moved there: whoever finds the path can connect.
    const std::string beside = socketPath + ".new";
    bool fits = false;
    const sockaddr_un address = addressOf(beside, fits);
    if (!fits) {
        (void)std::fprintf(stderr, "socket path too long: %s\n", socketPath.c_str());
        return 1;
    }
    // lstat does not follow a symbolic link, so a link at the path is refused like a regular file;
    // the rename further down would otherwise replace either.
    struct stat existing = {};
    if (::lstat(socketPath.c_str(), &existing) == 0 && !S_ISSOCK(existing.st_mode)) {
        (void)std::fprintf(stderr, "cannot listen on %s: not a socket\n", socketPath.c_str());
        return 1;
    }
    if (::lstat(beside.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode))
        ::unlink(beside.c_str()); // of a holder that died starting
    UniqueFd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    // The umask belongs to the whole process, so it is narrowed just for the bind, which creates
    // the socket file, and then put back.
    const mode_t mask = ::umask(0077); // the socket is its owner's alone from the start
    const bool bound = listener.isValid()
            && ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(mask);
    // The move replaces the socket of a holder that died.
    if (!bound || ::listen(listener.get(), 8) != 0 || ::rename(beside.c_str(), socketPath.c_str()) != 0) {
        (void)std::fprintf(stderr, "cannot listen on %s: %s\n", socketPath.c_str(), std::strerror(errno));
        // Removes the temporary name only if this process created it.
        if (bound)
            ::unlink(beside.c_str());
        return 1;
    }
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return 1;
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    (void)::signal(SIGPIPE, SIG_IGN);
    // Comes after the rename and the signal handlers: whoever systemd starts next can already
    // connect, and a stop already ends the loop properly.
    tellSystemdReady();

    UniqueFd kept;
    std::vector<UniqueFd> connections;
    for (;;) {
        // Rebuilt each round: entry 0 is the stop pipe, 1 the listener, and connection i sits at i
        // + 2.
        std::vector<pollfd> watched{{stopPipe[0], POLLIN, 0}, {listener.get(), POLLIN, 0}};
        for (const UniqueFd& connection : connections)
            watched.push_back({connection.get(), POLLIN, 0});
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            (void)std::fprintf(stderr, "poll: %s\n", std::strerror(errno));
            return 1;
        }
        // A stop goes before waiting requests, which are then left unanswered.
        if (watched[0].revents)
            break;
        // Answered first, before a new connection can shift the list.
        for (std::size_t i = connections.size(); i-- > 0;) {
            // Going from the last to the first keeps i + 2 right after an erase, which shifts only
            // the entries already visited. A hang-up also sets revents; serve() then reads the end
            // of the connection and returns false.
            if (watched[i + 2].revents && !serve(connections[i].get(), kept))
                connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (watched[1].revents & POLLIN) {
            // Accepted even when the list is full or the peer is a stranger, and closed at the end
            // of this block: left in the queue, it would make every poll return at once.
            UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (connection.isValid() && peerIsOwnUid(connection.get())
                    && connections.size() < kMaxConnections)
                connections.push_back(std::move(connection));
        }
    }
    ::unlink(socketPath.c_str());
    if (kept.isValid())
        (void)std::fprintf(stderr, "stopped: ravix-netd's nftables socket let go\n");
    return 0;
}

UniqueFd connectToBlockHolder(const std::string& socketPath, std::string& error)
{
    bool fits = false;
    const sockaddr_un address = addressOf(socketPath, fits);
    // The connect never waits: a holder that accepts nobody fills its queue, and a Unix connect would
    // then wait for room (EAGAIN instead). Answers are polled for.
    UniqueFd connection(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // Clearing the status flags makes the connected socket blocking again. Close-on-exec is a
    // descriptor flag and stays set.
    if (!fits || !connection.isValid()
            || ::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || ::fcntl(connection.get(), F_SETFL, 0) != 0) {
        error = fits ? std::strerror(errno) : "socket path too long";
        return UniqueFd();
    }
    // Only a holder of this process's own uid keeps its socket.
    if (!peerIsOwnUid(connection.get())) {
        error = "the holder runs under another uid";
        return UniqueFd();
    }
    return connection;
}

std::optional<UniqueFd> takeHeldSocket(int connection, std::string& error)
{
    UniqueFd held;
    const auto answer = ask(connection, 'T', -1, held, error);
    if (!answer)
        return std::nullopt;
    // A 'Y' that came without a descriptor is not taken for an empty holder; it ends as an
    // unexpected answer below.
    if (*answer == 'Y' && held.isValid())
        return held;
    if (*answer == 'N')
        return UniqueFd();
    error = "unexpected answer";
    return std::nullopt;
}

bool keepSocketInHolder(int connection, int fd, std::string& error)
{
    UniqueFd ignored;
    return isKeptAnswer(ask(connection, 'K', fd, ignored, error), error);
}

bool askToKeepSocket(int connection, int fd, std::string& error)
{
    // Answers do not say which request they belong to, so nothing else may be asked on this
    // connection until keptSocketAnswer() has read this one.
    return sendRequest(connection, 'K', fd, error);
}

bool keptSocketAnswer(int connection, std::string& error)
{
    UniqueFd ignored;
    return isKeptAnswer(readAnswer(connection, ignored, error), error);
}

bool dropHeldSocket(int connection, std::string& error)
{
    UniqueFd ignored;
    const auto answer = ask(connection, 'D', -1, ignored, error);
    if (answer && *answer != 'Y')
        error = "unexpected answer";
    return answer == 'Y';
}

} // namespace ravix::platform
