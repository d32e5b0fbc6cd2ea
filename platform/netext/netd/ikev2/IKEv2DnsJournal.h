#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "platform/netext/netd/dns/DnsBackend.h"

namespace ravix::platform {

// A DnsBackend that notes in `journalDirectory` which link it gave DNS servers to (name, index and
// boot), and removes the note on revert(). An IKEv2 link outlives ravix-netd (charon keeps it), so a
// daemon that died with DNS applied leaves it on the link; the next start reads the notes.
std::unique_ptr<DnsBackend> makeJournalledDnsBackend(std::unique_ptr<DnsBackend> inner,
        const QString& journalDirectory);

// At daemon start: calls `revertLink(ifindex)` for each note written in this boot whose link still has
// that name and index, and removes every note. Never throws.
void revertJournalledDns(const QString& journalDirectory, const std::function<void(int ifindex)>& revertLink);

} // namespace ravix::platform
