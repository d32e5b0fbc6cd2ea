/*
 * Turns the kernel's nftables notifications into one change for each foreign transaction on the
 * watched tables. A readable socket wakes the event loop, drain() receives datagram after datagram
 * until the queue is empty, and the reader walks the messages inside each one. The reader keeps
 * two flags between calls, because a transaction may span datagrams, so the datagrams must reach
 * it in the order of their arrival. Where the kernel dropped some, those flags are cleared and a
 * change marked as lost goes out instead.
 */
#include "platform/netext/netd/NftablesWatch.h"

#include <QPointer>

#include <arpa/inet.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace ravix::platform {

namespace {

// A transaction touches many objects; the kernel sends each as a message of its own. The buffer holds the
// largest message (a set's elements, a little over 64 KiB); the socket's queue holds a whole reload of a
// large ruleset while the event loop is busy.
constexpr std::size_t kReceiveBuffer = 128 * 1024;
constexpr int kQueueBytes = 4 * 1024 * 1024;

// Copies instead of casting the pointer, since a header inside the byte buffer need not be aligned
// for T. T must be trivially copyable, and the caller must have checked that sizeof(T) bytes are
// there.
template <typename T>
T unalignedRead(const char* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The attribute of `type` among the attributes in [at, end): its payload, or nothing.
std::optional<std::string_view> nftAttribute(const char* at, const char* end, std::uint16_t type)
{
    // The signed comparison also ends the loop where the last step went past `end`: a final
    // attribute of 9 bytes advances by 12, which leaves a distance of -3.
    while (end - at >= static_cast<std::ptrdiff_t>(NLA_HDRLEN)) {
        const auto header = unalignedRead<nlattr>(at);
        // A length below the header's would make the payload size wrap around, and one beyond
        // `end` would read outside the message.
        if (header.nla_len < NLA_HDRLEN || header.nla_len > end - at)
            return std::nullopt;
        // The mask takes the nested and byte-order flags off the type. The view returned points
        // into the datagram, so it must be used before the next receive.
        if ((header.nla_type & NLA_TYPE_MASK) == type)
            return std::string_view(at + NLA_HDRLEN, header.nla_len - NLA_HDRLEN);
        // nla_len leaves out the padding: a 7-byte attribute is followed by one byte of it, and
        // the next header starts at 8.
        at += NLA_ALIGN(header.nla_len);
    }
    return std::nullopt;
}

std::string nulTerminated(std::string_view payload)
{
    // Without a NUL, find() gives npos and the whole payload is taken.
    return std::string(payload.substr(0, payload.find('\0')));
}

} // namespace

std::string describe(const NftablesChange& change)
{
    // Comes first because a lost change carries no process and no reliable `removed`.
    if (change.lost)
        return "perhaps changed (the kernel dropped nftables notifications)";
    std::string result = change.removed ? "removed" : "changed";
    if (change.pid)
        result += " by process " + std::to_string(*change.pid);
    if (!change.process.empty())
        result += " (" + change.process + ")";
    return result;
}

NftablesChangeReader::NftablesChangeReader(std::vector<std::string> tables, std::uint32_t ownPort,
        std::vector<std::uint8_t> families)
    : m_tables(std::move(tables))
    , m_ownPort(ownPort)
    , m_families(families.empty() ? std::vector<std::uint8_t>{NFPROTO_INET} : std::move(families))
{
}

std::vector<NftablesChange> NftablesChangeReader::read(const void* data, std::size_t size)
{
    std::vector<NftablesChange> changes;
    const char* const begin = static_cast<const char*>(data);
    // Aligning the last message may put `offset` past `size`; the condition then fails, so `size -
    // offset` below cannot wrap around.
    for (std::size_t offset = 0; offset + NLMSG_HDRLEN <= size;) {
        const auto header = unalignedRead<nlmsghdr>(begin + offset);
        if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > size - offset)
            break;
        const char* const body = begin + offset + NLMSG_HDRLEN;
        const char* const end = begin + offset + header.nlmsg_len;
        // Advanced before the filters, so that each `continue` below goes on with the next
        // message.
        offset += NLMSG_ALIGN(header.nlmsg_len);
        if (NFNL_SUBSYS_ID(header.nlmsg_type) != NFNL_SUBSYS_NFTABLES)
            continue;
        if (end - body < static_cast<std::ptrdiff_t>(sizeof(nfgenmsg)))
            break;
        const auto message = NFNL_MSG_TYPE(header.nlmsg_type);
        const auto family = unalignedRead<nfgenmsg>(body).nfgen_family;
        const char* const attributes = body + NLMSG_ALIGN(sizeof(nfgenmsg));
        // Handled ahead of the family and port filters, which look at objects. A transaction of
        // our own set no flag, so its generation message reports nothing.
        if (message == NFT_MSG_NEWGEN) {
            // The last message of a transaction.
            if (std::exchange(m_touched, false)) {
                // Both flags are reset as they are read, so the next transaction starts clean.
                NftablesChange change{.removed = std::exchange(m_removed, false)};
                if (const auto pid = nftAttribute(attributes, end, NFTA_GEN_PROC_PID);
                        pid && pid->size() == sizeof(std::uint32_t))
                    change.pid = static_cast<pid_t>(ntohl(unalignedRead<std::uint32_t>(pid->data())));
                if (const auto name = nftAttribute(attributes, end, NFTA_GEN_PROC_NAME))
                    change.process = nulTerminated(*name);
                changes.push_back(std::move(change));
            }
            continue;
        }
        // Every object's message names its table in its first attribute (NFTA_TABLE_NAME,
        // NFTA_CHAIN_TABLE, NFTA_RULE_TABLE, NFTA_SET_TABLE, ...). Our own transactions go out on our
        // socket, whose port the kernel writes into each of their messages.
        if (std::find(m_families.begin(), m_families.end(), family) == m_families.end()
                || message == NFT_MSG_TRACE || header.nlmsg_pid == m_ownPort)
            continue;
        const auto table = nftAttribute(attributes, end, 1);
        if (!table || std::find(m_tables.begin(), m_tables.end(), nulTerminated(*table)) == m_tables.end())
            continue;
        m_touched = true;
        // Stays set until the transaction ends: a table deleted and made again in one transaction
        // is still reported as removed.
        m_removed = m_removed || message == NFT_MSG_DELTABLE;
    }
    return changes;
}

// Without this, flags from a transaction whose end was dropped would be credited to the next
// generation message, and with it to the wrong process.
void NftablesChangeReader::forget()
{
    m_touched = false;
    m_removed = false;
}

std::unique_ptr<NftablesWatch> NftablesWatch::open(std::vector<std::string> tables, std::uint32_t ownPort,
        std::string& error, std::vector<std::uint8_t> families)
{
    UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_NETFILTER));
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    const unsigned group = NFNLGRP_NFTABLES;
    // Evaluation stops at the first step that fails, so errno below belongs to that step. The
    // zeroed nl_pid in `local` lets the kernel choose the port.
    if (!socket.isValid()
            || ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0
            || ::setsockopt(socket.get(), SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    // Beyond the system's limit where netd may (CAP_NET_ADMIN); else as far as the limit goes.
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUFFORCE, &kQueueBytes, sizeof kQueueBytes) != 0)
        (void)::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &kQueueBytes, sizeof kQueueBytes);
    // The constructor is private, which rules out std::make_unique.
    return std::unique_ptr<NftablesWatch>(
            new NftablesWatch(std::move(socket), std::move(tables), ownPort, std::move(families)));
}

// The members are initialized in the order of their declaration: m_socket must hold the descriptor
// before m_notifier takes it. Destruction runs the other way, so the notifier goes before the
// descriptor closes.
NftablesWatch::NftablesWatch(UniqueFd socket, std::vector<std::string> tables, std::uint32_t ownPort,
        std::vector<std::uint8_t> families)
    : m_socket(std::move(socket))
    , m_reader(std::move(tables), ownPort, std::move(families))
    , m_buffer(kReceiveBuffer)
    , m_notifier(m_socket.get(), QSocketNotifier::Read)
{
    connect(&m_notifier, &QSocketNotifier::activated, this, &NftablesWatch::drain);
}

void NftablesWatch::drain()
{
    const QPointer self(this); // a receiver may destroy the watch
    for (;;) {
        const ssize_t got = ::recv(m_socket.get(), m_buffer.data(), m_buffer.size(), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        std::vector<NftablesChange> changes;
        // ENOBUFS is a report, not the end of the socket: the loop goes on and reads what is still
        // queued.
        if (got < 0 && errno == ENOBUFS) {
            m_reader.forget();
            changes.push_back(NftablesChange{.lost = true});
        } else if (got <= 0) {
            return; // EAGAIN: all read
        } else {
            changes = m_reader.read(m_buffer.data(), static_cast<std::size_t>(got));
        }
        // `changes` is a local list, so it outlives a watch that a receiver destroys; `self` is
        // checked before a member is touched again.
        for (const auto& change : changes) {
            emit changedByOther(change);
            if (!self)
                return;
        }
    }
}

} // namespace ravix::platform
