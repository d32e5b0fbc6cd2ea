/*
 * Checks text for the form of addresses, interface names, domains and numbers without looking
 * anything up. The address checks and the netmask conversion rest on inet_pton; the others go
 * through the characters themselves.
 */
#include "openvpn_adapter/NetworkValues.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdint>

namespace ravix::network_values {

namespace {

template <int Family, typename Buffer>
bool parses(std::string_view text)
{
    // A NUL would end the C string early, and inet_pton would then judge only the part before it.
    if (text.empty() || text.size() > 64 || text.find('\0') != std::string_view::npos)
        return false;
    Buffer buffer;
    // A string_view need not end in NUL, which inet_pton requires.
    const std::string copy(text);
    return inet_pton(Family, copy.c_str(), &buffer) == 1;
}

} // namespace

bool isIPv4(std::string_view text)
{
    return parses<AF_INET, in_addr>(text);
}

bool isIPv6(std::string_view text)
{
    return parses<AF_INET6, in6_addr>(text);
}

std::optional<int> prefixFromNetmask(std::string_view netmask)
{
    in_addr mask{};
    const std::string copy(netmask);
    if (!isIPv4(netmask) || inet_pton(AF_INET, copy.c_str(), &mask) != 1)
        return std::nullopt;
    const std::uint32_t bits = ntohl(mask.s_addr);
    const std::uint32_t inverted = ~bits;
    if ((inverted & (inverted + 1)) != 0) // the host part must be all ones, the network part contiguous
        return std::nullopt;
    int prefix = 0;
    for (std::uint32_t b = bits; b != 0; b <<= 1)
        ++prefix;
    return prefix;
}

bool isInterfaceName(std::string_view text)
{
    if (text.empty() || text.size() > 15 || text == "." || text == "..")
        return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
                || c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

bool isDomain(std::string_view text)
{
    // One final dot is allowed; "." alone becomes empty and is refused.
    if (text.ends_with('.'))
        text.remove_suffix(1);
    if (text.empty() || text.size() > 253)
        return false;
    std::size_t labelLength = 0;
    for (char c : text) {
        if (c == '.') {
            if (labelLength == 0)
                return false;
            labelLength = 0;
            continue;
        }
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
                || c == '_';
        if (!ok || ++labelLength > 63)
            return false;
    }
    // Refuses a dot still left at the end, as in "a..".
    return labelLength > 0;
}

std::optional<int> parseInt(std::string_view text, int min, int max)
{
    int value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // `ptr` must reach the end, so "12x" is refused; overflow shows in `ec`.
    if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max)
        return std::nullopt;
    return value;
}

} // namespace ravix::network_values
