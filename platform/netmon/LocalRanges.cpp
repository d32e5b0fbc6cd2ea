/*
 * Decides whether a network lies within one of a fixed list of local ranges by comparing address
 * bits. parse() turns both the text to check and each range into a Network, and samePrefix()
 * compares the two. checkLocalNetwork() accepts at the first range that holds the network, and
 * otherwise words the reason for the log.
 */
#include "platform/netmon/LocalRanges.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <array>
#include <charconv>
#include <optional>

namespace ravix::platform {

namespace {

struct Network
{
    int family = AF_UNSPEC;
    std::array<unsigned char, 16> bytes{};
    int prefixLength = 0;
};

std::optional<Network> parse(const std::string& text)
{
    const auto slash = text.find('/');
    if (slash == std::string::npos)
        return std::nullopt;
    Network network;
    const std::string address = text.substr(0, slash);
    if (inet_pton(AF_INET, address.c_str(), network.bytes.data()) == 1)
        network.family = AF_INET;
    else if (inet_pton(AF_INET6, address.c_str(), network.bytes.data()) == 1)
        network.family = AF_INET6;
    else
        return std::nullopt;
    const char* first = text.data() + slash + 1;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, network.prefixLength);
    const int bits = network.family == AF_INET ? 32 : 128;
    if (first == last || error != std::errc() || end != last || network.prefixLength < 0
            || network.prefixLength > bits)
        return std::nullopt;
    return network;
}

// Whether `a` and `b` agree in their first `bits` bits.
bool samePrefix(const Network& a, const Network& b, int bits)
{
    for (int bit = 0; bit < bits; ++bit) {
        const auto mask = static_cast<unsigned char>(0x80u >> (bit % 8));
        if ((a.bytes[static_cast<std::size_t>(bit / 8)] & mask)
                != (b.bytes[static_cast<std::size_t>(bit / 8)] & mask))
            return false;
    }
    return true;
}

// Each entry must be valid for parse(), since checkLocalNetwork() dereferences the result
// unchecked.
constexpr std::array kRanges = {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16", "fc00::/7",
        "fe80::/10"};

} // namespace

LocalNetworkCheck checkLocalNetwork(const std::string& text)
{
    const std::optional<Network> network = parse(text);
    if (!network)
        return {false, "no network"};
    std::string wider;
    for (const char* rangeText : kRanges) {
        const Network range = *parse(rangeText);
        if (range.family != network->family)
            continue;
        if (network->prefixLength >= range.prefixLength && samePrefix(*network, range, range.prefixLength))
            return {true, {}};
        if (wider.empty() && samePrefix(*network, range, network->prefixLength))
            wider = rangeText; // the network holds the range and more
    }
    if (!wider.empty())
        return {false, "wider than the local range " + wider};
    return {false, "outside the local ranges"};
}

} // namespace ravix::platform
