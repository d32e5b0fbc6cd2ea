#pragma once

#include <QHostAddress>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "openvpn_adapter/ProfileSanitizer.h"

namespace ravix {

// Per server (or proxy) name of a profile: its addresses, looked up and checked, in the resolver's order.
using ServerAddresses = std::map<std::string, std::vector<QHostAddress>>;

// `profile` as openvpn is handed it once its names are looked up, so that openvpn itself looks nothing
// up: each "remote" (or <connection> block) that names a host stands once for each of its addresses of
// the remote's protocol family, in their order; a name missing from `addresses` is left out, and a remote
// named by its address stays as it is. Where the servers are reached through proxies, `addresses` holds
// the proxies' names instead: each http-proxy and socks-proxy named there gets the first of its
// addresses, and the servers stay as they are (the proxy looks them up). Nothing where no server is left.
std::optional<SanitizedProfile> resolvedProfile(const SanitizedProfile& profile,
        const ServerAddresses& addresses);

} // namespace ravix
