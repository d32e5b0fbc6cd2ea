#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ravix::network_values {

// Checks for the values the engine hands over; all are pure and accept exactly the canonical forms
// inet_pton accepts.
bool isIPv4(std::string_view text);
bool isIPv6(std::string_view text);
// "255.255.255.0" → 24; nothing for a malformed or non-contiguous mask.
std::optional<int> prefixFromNetmask(std::string_view netmask);
// A Linux interface name: 1 to 15 characters of letters, digits, '_', '-', '.'.
bool isInterfaceName(std::string_view text);
// A DNS domain: 1 to 253 characters, labels of letters, digits, '-' and '_', 1 to 63 long.
bool isDomain(std::string_view text);
// A decimal integer within [min, max].
std::optional<int> parseInt(std::string_view text, int min, int max);

} // namespace ravix::network_values
