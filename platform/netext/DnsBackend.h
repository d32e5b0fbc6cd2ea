#pragma once

#include <QString>

#include <memory>
#include <string>

#include "platform/netext/TunnelTypes.h"
#include "platform/netext/NetworkConfigError.h"

namespace ravix::platform {

// Puts a tunnel's resolver settings in place and takes them out again. ResolvedDnsBackend
// (systemd-resolved over D-Bus, per link) and ResolvConfDnsBackend (backup and restore of a
// resolv.conf file) implement it; makeDnsBackend() picks one.
class DnsBackend
{
public:
    virtual ~DnsBackend() = default;

    // Replaces what an earlier apply() set. Throws NetworkConfigError.
    virtual void apply(const DnsSettings& settings, const std::string& interfaceName) = 0;
    virtual void revert() = 0; // best effort; never throws
};

// `resolvConfPath` empty: systemd-resolved when it is on the system bus, else /etc/resolv.conf.
// A backup of the file lives in `stateDirectory` until revert(), so that a restart after a crash
// can put the original back (restoreResolvConfBackup()).
std::unique_ptr<DnsBackend> makeDnsBackend(const QString& resolvConfPath, const QString& stateDirectory);

std::unique_ptr<DnsBackend> makeResolvConfDnsBackend(const QString& resolvConfPath, const QString& backupPath);
std::unique_ptr<DnsBackend> makeResolvedDnsBackend();

// Puts back a resolv.conf left behind by a daemon that died with a tunnel up; nothing when no backup.
void restoreResolvConfBackup(const QString& backupPath);

QString resolvConfBackupPath(const QString& stateDirectory);

} // namespace ravix::platform
