/*
 * Turns raw rtnetlink bytes into NetlinkChange records, in the order of the messages.
 * NetlinkChange::parse() steps through the messages by their aligned lengths and, for links and
 * routes, through the attributes behind each fixed header; nextHops() does the same for the
 * entries inside a multipath attribute. Each length is checked against what is left before it is
 * used. The monitor uses the same parser for notifications and for dump answers.
 */
#include "platform/netmon/NetlinkChange.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>

namespace ravix::platform {

namespace {

// Reads a struct from an unaligned position.
template <typename T>
T read(const char* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The output interfaces of an RTA_MULTIPATH attribute's next hops.
std::vector<int> nextHops(const char* at, std::size_t length)
{
    std::vector<int> interfaces;
    std::size_t offset = 0;
    while (offset + sizeof(rtnexthop) <= length) {
        const auto hop = read<rtnexthop>(at + offset);
        // A length shorter than the struct could leave the offset where it is and loop forever.
        if (hop.rtnh_len < sizeof(rtnexthop) || offset + hop.rtnh_len > length)
            break;
        interfaces.push_back(hop.rtnh_ifindex);
        // rtnh_len also covers the hop's own attributes, such as its gateway, so this step passes
        // over them.
        offset += RTNH_ALIGN(hop.rtnh_len);
    }
    return interfaces;
}

} // namespace

std::vector<NetlinkChange> NetlinkChange::parse(const QByteArray& data, unsigned ownPort)
{
    std::vector<NetlinkChange> changes;
    std::size_t offset = 0;
    const auto size = static_cast<std::size_t>(data.size());
    while (offset + sizeof(nlmsghdr) <= size) {
        const auto header = read<nlmsghdr>(data.constData() + offset);
        // Checked before the subtraction below, which would otherwise wrap around.
        if (header.nlmsg_len < sizeof(nlmsghdr) || offset + header.nlmsg_len > size)
            break;
        const char* payload = data.constData() + offset + NLMSG_HDRLEN;
        const std::size_t payloadLength = header.nlmsg_len - NLMSG_HDRLEN;
        // The kernel stamps dump answers with the port of the socket that asked. An `ownPort` of 0
        // turns the marking off.
        const bool fromDump = ownPort != 0 && header.nlmsg_pid == ownPort;
        // Advanced before the branches, so that a `continue` on a message too short for its struct
        // skips just that message.
        offset += NLMSG_ALIGN(header.nlmsg_len);

        if (header.nlmsg_type == RTM_NEWLINK || header.nlmsg_type == RTM_DELLINK) {
            if (payloadLength < sizeof(ifinfomsg))
                continue;
            const auto info = read<ifinfomsg>(payload);
            NetlinkChange change;
            change.kind = Kind::Link;
            change.removed = header.nlmsg_type == RTM_DELLINK;
            change.interfaceIndex = info.ifi_index;
            change.linkFlags = info.ifi_flags;
            change.linkType = info.ifi_type;
            change.fromDump = fromDump;
            std::size_t at = NLMSG_ALIGN(sizeof(ifinfomsg));
            while (at + sizeof(rtattr) <= payloadLength) {
                const auto attribute = read<rtattr>(payload + at);
                if (attribute.rta_len < sizeof(rtattr) || at + attribute.rta_len > payloadLength)
                    break;
                if (attribute.rta_type == IFLA_IFNAME) {
                    const char* name = payload + at + RTA_LENGTH(0);
                    // The search for the terminator stops at the attribute's end, so a name
                    // without one is not read past it.
                    const std::size_t length = strnlen(name, attribute.rta_len - RTA_LENGTH(0));
                    change.interfaceName = QString::fromLatin1(name, static_cast<qsizetype>(length));
                }
                at += RTA_ALIGN(attribute.rta_len);
            }
            changes.push_back(change);
        } else if (header.nlmsg_type == RTM_NEWROUTE || header.nlmsg_type == RTM_DELROUTE) {
            if (payloadLength < sizeof(rtmsg))
                continue;
            const auto route = read<rtmsg>(payload);
            NetlinkChange change;
            change.kind = Kind::Route;
            change.removed = header.nlmsg_type == RTM_DELROUTE;
            // This header field has only 8 bits. A table number above 255, such as 1000, arrives
            // in RTA_TABLE, which replaces this value below.
            change.routeTable = route.rtm_table;
            change.routeType = route.rtm_type;
            change.family = route.rtm_family;
            change.destinationLength = route.rtm_dst_len;
            change.fromDump = fromDump;
            std::size_t at = NLMSG_ALIGN(sizeof(rtmsg));
            while (at + sizeof(rtattr) <= payloadLength) {
                const auto attribute = read<rtattr>(payload + at);
                if (attribute.rta_len < sizeof(rtattr) || at + attribute.rta_len > payloadLength)
                    break;
                // The length must cover the attribute header and the value, 8 bytes together,
                // before the value is read.
                if (attribute.rta_type == RTA_OIF && attribute.rta_len >= RTA_LENGTH(sizeof(int)))
                    change.interfaceIndex = read<int>(payload + at + RTA_LENGTH(0));
                else if (attribute.rta_type == RTA_TABLE && attribute.rta_len >= RTA_LENGTH(sizeof(unsigned)))
                    change.routeTable = static_cast<int>(read<unsigned>(payload + at + RTA_LENGTH(0)));
                else if (attribute.rta_type == RTA_MULTIPATH)
                    change.nextHopInterfaces =
                            nextHops(payload + at + RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0));
                at += RTA_ALIGN(attribute.rta_len);
            }
            changes.push_back(change);
        } else if (header.nlmsg_type == RTM_NEWADDR || header.nlmsg_type == RTM_DELADDR) {
            if (payloadLength < sizeof(ifaddrmsg))
                continue;
            const auto address = read<ifaddrmsg>(payload);
            NetlinkChange change;
            change.kind = Kind::Address;
            change.removed = header.nlmsg_type == RTM_DELADDR;
            // The index is in the fixed header, so an address's attributes are not walked.
            change.interfaceIndex = static_cast<int>(address.ifa_index);
            change.family = address.ifa_family;
            change.fromDump = fromDump;
            changes.push_back(change);
        }
    }
    // Other message types, NLMSG_DONE and NLMSG_ERROR among them, leave no record, so a caller
    // that waits for a dump's end must look for it itself.
    return changes;
}

} // namespace ravix::platform
