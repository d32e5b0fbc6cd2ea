#pragma once

#include <QString>

#include <memory>

#include "platform/netext/netd/dns/DnsBackend.h"

namespace ravix::platform {

// A DnsBackend that writes the tunnel's servers into `resolvConfPath` and keeps the original in
// `backupPath` until revert(). While the tunnel is up it follows the file (from the thread's event loop):
// a file another program writes then (a DHCP client's) becomes the backup and the tunnel's servers go
// back in; revert() keeps a file another program wrote after our last write.
std::unique_ptr<DnsBackend> makeResolvConfDnsBackend(const QString& resolvConfPath,
        const QString& backupPath);

// Puts back a resolv.conf left behind by a daemon that died with a tunnel up; nothing when no backup. A
// file (or link) another program put there after the tunnel's is kept, and the backup removed.
void restoreResolvConfBackup(const QString& backupPath);

// Removes the backups prepared beside `backupPath` by a daemon that died before their tunnel's settings came
// (netd's own files of that name, never through a link); returns how many. At start only: a running
// tunnel's prepared backup is of the same name.
int removeLeftPreparedBackups(const QString& backupPath);

QString resolvConfBackupPath(const QString& stateDirectory);

} // namespace ravix::platform
