#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/UniqueFd.h"

namespace ravix::platform {

// One nftables transaction that touched the watched tables, or notifications the kernel dropped.
struct NftablesChange
{
    bool removed = false;     // a watched table was deleted (a flush of the ruleset deletes every table)
    bool lost = false;        // the kernel dropped notifications: any table may have changed
    std::optional<pid_t> pid; // the process that made the transaction, where the kernel names it
    std::string process;      // its command name ("nft"), where the kernel names it

    bool operator==(const NftablesChange&) const = default;
};

// What a change says, for the log: "removed by process 4242 (nft)".
std::string describe(const NftablesChange& change);

// Reads the notifications of NFNLGRP_NFTABLES (each a netlink datagram of one or more messages) and
// reports each transaction that touched a table of `tables` in one of `families` (NFPROTO_INET,
// NFPROTO_NETDEV; the inet family where none is given): the kernel ends every
// transaction with a NFT_MSG_NEWGEN message, which names its process. Messages of transactions sent from
// the netlink port `ownPort` (this process's own) do not count. A message that does not read ends the
// datagram; what came before it counts.
class NftablesChangeReader
{
public:
    NftablesChangeReader(std::vector<std::string> tables, std::uint32_t ownPort,
            std::vector<std::uint8_t> families = {});

    std::vector<NftablesChange> read(const void* data, std::size_t size);
    void forget(); // the rest of the transaction begun was lost

private:
    std::vector<std::string> m_tables;
    std::uint32_t m_ownPort;
    std::vector<std::uint8_t> m_families;
    bool m_touched = false; // by the transaction whose generation message has not come yet
    bool m_removed = false;
};

// Watches nftables' changes in this network namespace and tells at once, from the event loop, when
// another socket than `ownPort` (this process's nftables socket) touched `tables` of `families` (as the
// reader's), or when the kernel dropped notifications (changedByOther()). Main thread only.
class NftablesWatch : public QObject
{
    Q_OBJECT

public:
    // Null, with the system's reason in `error`, where the notifications cannot be subscribed to.
    static std::unique_ptr<NftablesWatch> open(std::vector<std::string> tables, std::uint32_t ownPort,
            std::string& error, std::vector<std::uint8_t> families = {});

signals:
    void changedByOther(const ravix::platform::NftablesChange& change);

private:
    NftablesWatch(UniqueFd socket, std::vector<std::string> tables, std::uint32_t ownPort,
            std::vector<std::uint8_t> families);
    void drain();

    UniqueFd m_socket;
    NftablesChangeReader m_reader;
    std::vector<char> m_buffer;
    QSocketNotifier m_notifier;
};

} // namespace ravix::platform
