/*
 * Turns a list of fields into one journald entry and hands it to a Unix datagram socket. The
 * encoded bytes are tried first as an ordinary datagram; when that fails with EMSGSIZE or ENOBUFS,
 * they go into a memory file whose descriptor travels in a message without data. Both routes end
 * in sendMessage() and share one process-wide socket.
 */
#include "platform/log/JournalWriter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ravix::platform {

namespace {

std::string encode(const JournalFields& fields)
{
    std::string entry;
    for (const auto& [name, value] : fields) {
        entry += name;
        if (value.find('\n') == std::string_view::npos) {
            entry += '=';
        } else {
            entry += '\n';
            // The length goes out lowest byte first on any machine: a 3-byte value with a line
            // break in it gets the byte 3, then seven zero bytes.
            std::uint64_t length = value.size();
            for (int i = 0; i < 8; ++i, length >>= 8)
                entry += static_cast<char>(length & 0xff);
        }
        entry += value;
        entry += '\n';
    }
    return entry;
}

// One unbound datagram socket for the process; each entry names its destination.
int journalSocket()
{
    static const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return fd;
}

bool sendMessage(const std::string& socketPath, const std::string& entry, int passedFd)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero, which the zeroed struct supplies and the
    // + 1 in msg_namelen counts.
    if (socketPath.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    msghdr message{};
    message.msg_name = &address;
    message.msg_namelen = socklen_t(offsetof(sockaddr_un, sun_path) + socketPath.size() + 1);
    iovec part{const_cast<char*>(entry.data()), entry.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    // With no descriptor to pass, the entry is the payload; otherwise the descriptor is all the
    // message carries.
    if (passedFd < 0) {
        message.msg_iov = &part;
        message.msg_iovlen = 1;
    } else {
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &passedFd, sizeof(int));
    }
    while (true) {
        if (::sendmsg(journalSocket(), &message, MSG_NOSIGNAL) >= 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// The entry in a memory file that nobody can change any more, which the journal reads in place.
bool sendSealed(const std::string& socketPath, const std::string& entry)
{
    const int fd = ::memfd_create("journal-entry", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return false;
    bool written = true;
    for (std::size_t done = 0; written && done < entry.size();) {
        const ssize_t n = ::write(fd, entry.data() + done, entry.size() - done);
        // A short write continues where it stopped and EINTR retries; a write of 0 bytes counts as
        // failure, so the loop cannot spin.
        if (n > 0)
            done += std::size_t(n);
        else
            written = n < 0 && errno == EINTR;
    }
    // Sealing has to follow the last write, since F_SEAL_WRITE forbids more. The message holds its
    // own reference to the file, so closing fd afterwards does not take it from the receiver.
    const bool sent = written
            && ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0
            && sendMessage(socketPath, {}, fd);
    ::close(fd);
    return sent;
}

} // namespace

bool sendJournalEntry(const std::string& socketPath, const JournalFields& fields)
{
    if (journalSocket() < 0)
        return false;
    const std::string entry = encode(fields);
    if (sendMessage(socketPath, entry, -1))
        return true;
    return (errno == EMSGSIZE || errno == ENOBUFS) && sendSealed(socketPath, entry);
}

} // namespace ravix::platform
