#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <grp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/netext/wire/WireProtocol.h"

namespace ravix::test {

// Another user of the machine, as a forked child of the (root) test: its uid, group and groups.
struct MemberIdentity
{
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

namespace member_detail {

inline bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

inline bool becomeMember(const MemberIdentity& who)
{
    return ::setgroups(who.groups.size(), who.groups.data()) == 0
            && ::setresgid(who.gid, who.gid, who.gid) == 0 && ::setresuid(who.uid, who.uid, who.uid) == 0;
}

inline int connectTo(const QByteArray& path, bool nonBlocking)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// A line from `fd`, blocking; empty at the end.
inline std::string readLine(int fd)
{
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line.push_back(c);
    return line;
}

} // namespace member_detail

// Sends `requests` over one connection from a child process running as `who`, with blocking POSIX calls
// only. Returns one JSON per request (pushed events skipped), or {"connectError": errno} when the socket
// refused it, or
// {"closed": true} when netd ended the connection before its answer.
inline std::vector<platform::Json> requestsAs(const MemberIdentity& who, const QString& socketPath,
        const std::vector<platform::Json>& requests)
{
    using namespace member_detail;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const QByteArray path = QFile::encodeName(socketPath);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (!becomeMember(who))
            ::_exit(10);
        const int fd = connectTo(path, false);
        if (fd < 0) {
            writeAll(pipeFds[1],
                    QByteArray::fromStdString(platform::Json{{"connectError", errno}}.dump() + "\n"));
            ::_exit(0);
        }
        for (const auto& request : requests) {
            if (!writeAll(fd, platform::encodeFrame(request)))
                ::_exit(11);
            platform::FrameReader reader;
            std::optional<platform::Json> answer;
            char buffer[4096];
            while (!answer) {
                const ssize_t n = ::read(fd, buffer, sizeof(buffer));
                if (n <= 0) {
                    writeAll(pipeFds[1], "{\"closed\":true}\n");
                    ::_exit(0);
                }
                reader.append(QByteArray(buffer, n));
                while ((answer = reader.next()) && answer->contains("event"))
                    answer.reset(); // pushed, not the answer
            }
            writeAll(pipeFds[1], QByteArray::fromStdString(answer->dump() + "\n"));
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    QByteArray output;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(pipeFds[0], buffer, sizeof(buffer))) > 0)
        output.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::vector<platform::Json> answers;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return answers;
    for (const auto& line : output.split('\n')) {
        if (!line.isEmpty())
            answers.push_back(platform::Json::parse(line.toStdString()));
    }
    return answers;
}

// A member that opens connections to netd as fast as it can, `connections` at most or until the socket's
// queue is full, and begins a frame on each: its first bytes only, or with `partBytes`, that much of a
// frame of the largest size, once netd has taken every byte sent or ended the connection. It holds them
// until close().
class ConnectionHoarder
{
public:
    ConnectionHoarder(const MemberIdentity& who, const QString& socketPath, int connections,
            qsizetype partBytes = 0)
    {
        using namespace member_detail;
        int toChild[2];
        int fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0)
            return;
        const QByteArray path = QFile::encodeName(socketPath);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            if (!becomeMember(who))
                ::_exit(10);
            const QByteArray part = partBytes > 0
                    ? largestFrameHeader() + QByteArray(partBytes, 'x')
                    : platform::encodeFrame(platform::Json{{"id", 1}, {"op", "hello"}}).left(6);
            std::vector<int> fds;
            for (int i = 0; i < connections; ++i) {
                const int fd = connectTo(path, true);
                if (fd < 0)
                    break;
                if (partBytes > 0)
                    sendWhole(fd, part);
                else
                    ::send(fd, part.constData(), size_t(part.size()), MSG_NOSIGNAL);
                fds.push_back(fd);
            }
            writeAll(fromChild[1], QByteArray::number(qsizetype(fds.size())) + "\n");
            // "wait K": until netd has ended K of them (30 s at most), then how many it ended.
            while (true) {
                const std::string command = readLine(toChild[0]);
                if (command.rfind("wait ", 0) != 0)
                    break;
                const std::size_t wanted = std::stoul(command.substr(5));
                std::size_t ended = 0;
                for (int round = 0; round < 3000; ++round) {
                    std::vector<pollfd> polls;
                    polls.reserve(fds.size());
                    for (const int fd : fds)
                        polls.push_back(pollfd{fd, POLLIN, 0});
                    ::poll(polls.data(), polls.size(), 0);
                    ended = 0;
                    for (const auto& entry : polls) {
                        char byte = 0;
                        if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                            continue;
                        // Ended with our bytes unread, the first read reports the reset, the next ones 0.
                        const ssize_t got = ::recv(entry.fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
                        if (got == 0 || (got < 0 && errno == ECONNRESET))
                            ++ended;
                    }
                    if (ended >= wanted)
                        break;
                    ::usleep(10'000);
                }
                writeAll(fromChild[1], QByteArray::number(qsizetype(ended)) + "\n");
            }
            ::_exit(0); // closes every connection
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_to = toChild[1];
        m_from = fromChild[0];
        const std::string opened = readLine(m_from);
        m_opened = opened.empty() ? -1 : std::stoi(opened);
    }

    ~ConnectionHoarder() { close(); }

    int opened() const { return m_opened; } // -1: the child failed
    // How many of its connections netd ended, once at least `count` have been (30 s at most).
    int waitForEnded(int count)
    {
        member_detail::writeAll(m_to, QByteArray("wait ") + QByteArray::number(count) + "\n");
        const std::string ended = member_detail::readLine(m_from);
        return ended.empty() ? -1 : std::stoi(ended);
    }
    // Closes every connection and waits for the child.
    void close()
    {
        if (m_pid <= 0)
            return;
        member_detail::writeAll(m_to, "close\n");
        ::close(m_to);
        ::close(m_from);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    static QByteArray largestFrameHeader()
    {
        const auto size = static_cast<std::uint32_t>(platform::kMaxFrameSize);
        QByteArray header(4, '\0');
        for (int i = 0; i < 4; ++i)
            header[i] = char((size >> (24 - 8 * i)) & 0xff);
        return header;
    }

    // Sends `bytes` whole unless netd ends the connection, then waits until netd has taken all of them
    // (nothing left in the socket's queue), or 30 s at most.
    static void sendWhole(int fd, const QByteArray& bytes)
    {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            pollfd entry{fd, POLLOUT, 0};
            ::poll(&entry, 1, 1000);
            const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n > 0)
                sent += n;
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                break; // ended by netd
        }
        int queued = 0;
        for (int round = 0; round < 3000 && ::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0; ++round)
            ::usleep(10'000);
    }

    pid_t m_pid = -1;
    int m_to = -1;
    int m_from = -1;
    int m_opened = -1;
};

// A member that opens `connections` connections to netd and sends `frame` on each as often as the
// socket takes it, up to `copies` times, never reading an answer; it holds them until close().
class RequestFlooder
{
public:
    RequestFlooder(const MemberIdentity& who, const QString& socketPath, int connections,
            const platform::Json& frame, int copies)
    {
        using namespace member_detail;
        int toChild[2];
        int fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0)
            return;
        const QByteArray path = QFile::encodeName(socketPath);
        const QByteArray bytes = platform::encodeFrame(frame);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            if (!becomeMember(who))
                ::_exit(10);
            std::vector<int> fds;
            std::vector<int> left;
            for (int i = 0; i < connections; ++i) {
                const int fd = connectTo(path, true);
                if (fd < 0)
                    break;
                fds.push_back(fd);
                left.push_back(copies);
            }
            // Round after round, until every copy is sent or no socket takes a whole frame any more.
            for (bool progress = true; progress;) {
                progress = false;
                for (std::size_t i = 0; i < fds.size(); ++i) {
                    if (left[i] == 0)
                        continue;
                    const ssize_t n = ::send(fds[i], bytes.constData(), size_t(bytes.size()),
                            MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (n == bytes.size()) {
                        --left[i];
                        progress = true;
                    } else {
                        left[i] = 0; // full, or ended: a frame cut short stays as it is
                    }
                }
            }
            writeAll(fromChild[1], QByteArray::number(qsizetype(fds.size())) + "\n");
            readLine(toChild[0]);
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_to = toChild[1];
        m_from = fromChild[0];
        const std::string opened = member_detail::readLine(m_from);
        m_opened = opened.empty() ? -1 : std::stoi(opened);
    }

    ~RequestFlooder() { close(); }

    int opened() const { return m_opened; }
    void close()
    {
        if (m_pid <= 0)
            return;
        member_detail::writeAll(m_to, "close\n");
        ::close(m_to);
        ::close(m_from);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_to = -1;
    int m_from = -1;
    int m_opened = -1;
};

// A member that connects to netd and closes again in a loop, as fast as it can, until stop().
class ConnectLoop
{
public:
    ConnectLoop(const MemberIdentity& who, const QString& socketPath)
    {
        using namespace member_detail;
        int fromChild[2];
        if (::pipe(fromChild) != 0)
            return;
        const QByteArray path = QFile::encodeName(socketPath);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fromChild[0]);
            if (!becomeMember(who))
                ::_exit(10);
            for (std::uint64_t loops = 1;; ++loops) {
                const int fd = connectTo(path, true);
                if (fd >= 0)
                    ::close(fd);
                if (loops == 1000)
                    writeAll(fromChild[1], "looping\n"); // under way
            }
        }
        ::close(fromChild[1]);
        m_from = fromChild[0];
        m_running = member_detail::readLine(m_from) == "looping";
    }

    ~ConnectLoop() { stop(); }

    bool isRunning() const { return m_running; }
    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        ::close(m_from);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_from = -1;
    bool m_running = false;
};

} // namespace ravix::test
