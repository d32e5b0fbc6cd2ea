/*
 * Puts mixed load on netd's Unix socket from one background thread. run() gives each client slot a
 * behaviour, reconnects slots that have no socket, queues requests according to the behaviour, and
 * then polls all sockets for sending and receiving. When a connection fails, its slot is reset and
 * dials again on the next pass. The counters run() raises are what counts() and stop() hand back.
 * processMemory() stands apart: it reads a process's memory and descriptor figures from /proc.
 */
#include "testbed/netd/NetdCrowd.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/netext/wire/WireProtocol.h"

namespace ravix::test {

namespace {

using platform::Json;

constexpr int kInFlight = 4;                     // requests a reading client keeps outstanding
constexpr qsizetype kNonReaderBatch = 64 * 1024; // what a non-reader queues at a time

// Writes the length by hand, most significant byte first, so the body need not be valid JSON as it
// must for encodeFrame(). A 13-byte body gets the header 00 00 00 0d.
QByteArray frameOf(const QByteArray& body)
{
    QByteArray bytes;
    const auto size = static_cast<std::uint32_t>(body.size());
    for (int shift : {24, 16, 8, 0})
        bytes.append(static_cast<char>((size >> shift) & 0xff));
    return bytes + body;
}

QByteArray statusRequest(std::int64_t id)
{
    return platform::encodeFrame(Json{{"id", id}, {"op", "loadAll"}});
}

// Requests netd answers with an error; each gets exactly one answer.
QByteArray badRequest(std::int64_t id)
{
    // Ids count up from 1, so the remainder runs through 1 to 6 and then 0, and seven requests in
    // a row cover every case; default is remainder 6.
    switch (id % 7) {
    case 0:
        return platform::encodeFrame(Json{{"id", "seven"}, {"op", "hello"}});
    case 1:
        return platform::encodeFrame(Json{{"id", id}, {"op", "no-such-op"}});
    case 2:
        return platform::encodeFrame(Json{{"id", id}, {"op", "load"}});
    case 3:
        return platform::encodeFrame(
                Json{{"id", id}, {"op", "save"}, {"profile", {{"localizedDescription", 5}}}});
    case 4:
        return platform::encodeFrame(
                Json{{"id", id}, {"op", "message"}, {"profileId", "none"}, {"data", "!!"}});
    case 5:
        // Valid JSON but not an object, so it has no id to answer to.
        return platform::encodeFrame(Json::array({1, 2, 3}));
    default:
        return platform::encodeFrame(Json{{"id", id}, {"op", "save"},
                {"profile",
                        {{"localizedDescription", "x"}, {"isEnabled", true}, {"isOnDemandEnabled", false},
                                {"onDemandRules", {{{"action", 5}}}}}}});
    }
}

QByteArray onceBytes(NetdCrowd::Kind kind)
{
    switch (kind) {
    case NetdCrowd::Kind::Malformed:
        return frameOf("{\"id\":1,\"op\":");
    case NetdCrowd::Kind::Oversized:
        // The header announces 2147483647 bytes, of which 1024 follow.
        return QByteArray::fromHex("7fffffff") + QByteArray(1024, 'x');
    case NetdCrowd::Kind::DeepNesting:
        // Balanced brackets, so the body is well-formed JSON of 200000 bytes; only its depth of
        // 100000 is unusual.
        return frameOf(QByteArray(100000, '[') + QByteArray(100000, ']'));
    case NetdCrowd::Kind::Stalled: {
        QByteArray half = frameOf(QByteArray(int(platform::kMaxFrameSize), ' '));
        // The header still announces kMaxFrameSize, but about half the body is cut off and never
        // follows.
        half.truncate(half.size() / 2);
        return half;
    }
    default:
        return {};
    }
}

// One client slot, used again for connection after connection.
struct Connection
{
    NetdCrowd::Kind kind = NetdCrowd::Kind::StatusReader;
    int fd = -1;
    // Bytes the kernel has not accepted yet.
    QByteArray out;
    platform::FrameReader in;
    // Counted from queueing, not from sending, so a blocked socket does not make the queue grow.
    int inFlight = 0;
    std::int64_t nextId = 1;
    bool sentOnce = false;

    // Makes run() dial again, since fd is -1. Both buffers must go, or half a frame from the old
    // connection would garble the new one. kind and nextId stay, so a BadRequests client carries
    // on its cycle after a reconnect.
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        out.clear();
        in = platform::FrameReader();
        inFlight = 0;
        sentOnce = false;
    }

    bool reads() const { return kind != NetdCrowd::Kind::NonReader; }
};

int connectTo(const QByteArray& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
    // A Unix socket connects at once or fails, even when non-blocking; there is no connection in
    // progress to wait for. A full backlog counts as a failure too, and run() tries again on its
    // next pass.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

NetdCrowd::NetdCrowd(QString socketPath, int clients)
    : m_socketPath(std::move(socketPath))
    , m_clients(clients)
{
}

NetdCrowd::~NetdCrowd()
{
    // The thread uses this object, so it must be joined before the members go.
    stop();
}

// Call it again only after stop(): assigning to a thread that is still joinable ends the program.
// The counters are not set back, so they add up over several runs.
void NetdCrowd::start()
{
    m_stop = false;
    m_thread = std::thread([this] { run(); });
}

// Takes effect when run() next checks the flag; an idle poll delays that by 50 ms at most. A
// second call finds nothing to join and just returns the counts.
NetdCrowd::Counts NetdCrowd::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    return counts();
}

NetdCrowd::Counts NetdCrowd::counts() const
{
    return Counts{m_answers, m_closedByNetd, m_connects, m_connectFailures, m_bytesSent};
}

void NetdCrowd::run()
{
    const QByteArray path = QFile::encodeName(m_socketPath);
    std::vector<Connection> connections(static_cast<std::size_t>(m_clients));
    for (std::size_t i = 0; i < connections.size(); ++i)
        connections[i].kind = static_cast<Kind>(i % kKinds);

    std::vector<pollfd> polled;
    // owners[i] is the connection behind polled[i]. Slots without a socket are skipped, so an
    // index into polled does not fit connections.
    std::vector<Connection*> owners;
    char buffer[65536];
    while (!m_stop) {
        polled.clear();
        owners.clear();
        for (Connection& c : connections) {
            if (c.fd < 0) {
                c.fd = connectTo(path);
                ++(c.fd < 0 ? m_connectFailures : m_connects);
                if (c.fd < 0)
                    continue;
            }
            switch (c.kind) {
            case Kind::StatusReader:
            case Kind::BadRequests:
                // Tops up what was answered: after two answers inFlight is 2, and two new requests
                // are queued.
                for (; c.inFlight < kInFlight; ++c.inFlight) {
                    const std::int64_t id = c.nextId++;
                    c.out += c.kind == Kind::StatusReader ? statusRequest(id) : badRequest(id);
                }
                break;
            case Kind::NonReader:
                while (c.out.size() < kNonReaderBatch)
                    c.out += statusRequest(c.nextId++);
                break;
            default:
                // Once per connection: reset() clears the flag, so the same bytes go out again
                // after a reconnect.
                if (!std::exchange(c.sentOnce, true))
                    c.out = onceBytes(c.kind);
                break;
            }
            short events = c.reads() ? POLLIN : 0;
            // An idle socket is nearly always writable, so asking for POLLOUT with nothing to send
            // would turn the loop into a busy one.
            if (!c.out.isEmpty())
                events |= POLLOUT;
            polled.push_back(pollfd{c.fd, events, 0});
            owners.push_back(&c);
        }
        // The timeout also paces reconnects when no slot has a socket.
        if (::poll(polled.data(), polled.size(), 50) <= 0)
            continue;
        for (std::size_t i = 0; i < polled.size(); ++i) {
            Connection& c = *owners[i];
            const short revents = polled[i].revents;
            bool closed = false;
            if (revents & POLLOUT) {
                const ssize_t n =
                        ::send(c.fd, c.out.constData(), size_t(c.out.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    // send() may take only part; the rest stays at the front for the next pass.
                    c.out.remove(0, n);
                    m_bytesSent += std::uint64_t(n);
                } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                    closed = true;
                }
            }
            if (!closed && c.reads() && (revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                // The kinds that send once get no further than this check: what they receive is
                // dropped, and only the close matters.
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    closed = true;
                } else if (n > 0 && (c.kind == Kind::StatusReader || c.kind == Kind::BadRequests)) {
                    c.in.append(QByteArray(buffer, n));
                    try {
                        // One read can hold several frames or a piece of one; the reader keeps the
                        // piece until the rest arrives.
                        while (c.in.next()) {
                            ++m_answers;
                            --c.inFlight;
                        }
                    } catch (const platform::WireError&) {
                        closed = true;
                    }
                }
            }
            // A non-reader never calls recv(), so it learns of a close from these flags, which
            // poll() reports unasked.
            if (!closed && !c.reads() && (revents & (POLLHUP | POLLERR)))
                closed = true;
            if (closed) {
                ++m_closedByNetd;
                c.reset();
            }
        }
    }
    // These closes are the client's own and are left out of m_closedByNetd.
    for (Connection& c : connections)
        c.reset();
}

// A file that cannot be opened, as when the process has gone, leaves its figures at their
// defaults.
ProcessMemory processMemory(std::int64_t pid)
{
    ProcessMemory memory;
    const auto fields = [pid](const char* file,
                                const std::function<void(const QByteArray&, std::uint64_t)>& take) {
        QFile status(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
        if (!status.open(QIODevice::ReadOnly))
            return;
        for (const QByteArray& line : status.readAll().split('\n')) {
            // "VmRSS:   1234 kB" becomes three words, of which take() gets "VmRSS:" and 1234.
            const QList<QByteArray> words = line.simplified().split(' ');
            if (words.size() >= 2)
                take(words[0], words[1].toULongLong());
        }
    };
    fields("status", [&](const QByteArray& name, std::uint64_t value) {
        if (name == "VmRSS:")
            memory.residentKiB = value;
        else if (name == "RssAnon:")
            memory.anonymousKiB = value;
        else if (name == "VmHWM:")
            memory.peakKiB = value;
    });
    // Pss splits each shared page among the processes that map it, so sums over several processes
    // do not count it twice.
    fields("smaps_rollup", [&](const QByteArray& name, std::uint64_t value) {
        if (name == "Pss:")
            memory.proportionalKiB = value;
    });
    // Sockets and pipes are links to nowhere: listed only with System.
    memory.descriptors = int(QDir(QStringLiteral("/proc/%1/fd").arg(pid), {}, QDir::NoSort,
            QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                                     .count());
    return memory;
}

} // namespace ravix::test
