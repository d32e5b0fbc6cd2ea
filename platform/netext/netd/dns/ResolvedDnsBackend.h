#pragma once

#include <QString>

#include <memory>

#include "platform/netext/netd/dns/DnsBackend.h"

namespace ravix::platform {

// A DnsBackend that sets the tunnel's servers on its link through systemd-resolved.
std::unique_ptr<DnsBackend> makeResolvedDnsBackend();

// `resolvConfPath` empty: systemd-resolved when it is on the system bus, else /etc/resolv.conf.
// A backup of the file lives in `stateDirectory` until revert(), so that a restart after a crash
// can put the original back (restoreResolvConfBackup()).
std::unique_ptr<DnsBackend> makeDnsBackend(const QString& resolvConfPath, const QString& stateDirectory);

} // namespace ravix::platform
