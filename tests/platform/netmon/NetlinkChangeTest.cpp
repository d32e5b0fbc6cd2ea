/*
 * Builds rtnetlink messages in memory, laid out with the kernel's own structs and alignment
 * macros, and checks the changes that NetlinkChange::parse reads out of them. The first test puts
 * a link, a route and an address message in one buffer, as one read from a socket may deliver
 * them, and ends it with a cut header. The second nests several next hops in a single route
 * attribute. No socket is opened, so the port number given to parse is just a value the test
 * picks.
 */
#include <QByteArray>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>
#include <net/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include "platform/netmon/NetlinkChange.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

// Wire bytes as the kernel sends them: a link with its name, a route with its output interface, and an
// address of a link.
TEST(NetlinkChangeParse, LinkRouteAndAddressMessages)
{
    QByteArray data;
    // Appends one message made of the netlink header, the fixed body and exactly one attribute.
    // For the link message below, the 7 name bytes make an attribute of 11 bytes, padded to 12, so
    // nlmsg_len is 16 + 16 + 12 = 44.
    auto append = [&data](std::uint16_t type, std::uint32_t pid, const void* body, std::size_t bodyLength,
                          std::uint16_t attrType, const void* attr, std::size_t attrLength) {
        const std::size_t attrTotal = RTA_LENGTH(attrLength);
        nlmsghdr header{};
        header.nlmsg_len =
                static_cast<std::uint32_t>(NLMSG_LENGTH(NLMSG_ALIGN(bodyLength) + RTA_ALIGN(attrTotal)));
        header.nlmsg_type = type;
        header.nlmsg_pid = pid;
        // The size is rounded up so that the next message starts on a 4-byte boundary, where a
        // netlink reader looks for it. The zero fill also covers the padding after the attribute.
        QByteArray message(static_cast<qsizetype>(NLMSG_ALIGN(header.nlmsg_len)), '\0');
        std::memcpy(message.data(), &header, sizeof header);
        std::memcpy(message.data() + NLMSG_HDRLEN, body, bodyLength);
        rtattr attribute{static_cast<unsigned short>(attrTotal), attrType};
        char* at = message.data() + NLMSG_HDRLEN + NLMSG_ALIGN(bodyLength);
        std::memcpy(at, &attribute, sizeof attribute);
        std::memcpy(at + RTA_LENGTH(0), attr, attrLength);
        data += message;
    };
    ifinfomsg info{};
    info.ifi_index = 4;
    info.ifi_flags = IFF_UP;
    info.ifi_type = ARPHRD_NONE;
    // The length 7 counts the terminating null of the name; the parsed name must come out without
    // it.
    append(RTM_NEWLINK, 0, &info, sizeof info, IFLA_IFNAME, "vpn-vc", 7);
    rtmsg rt{};
    rt.rtm_family = AF_INET6;
    rt.rtm_table = RT_TABLE_MAIN;
    rt.rtm_type = RTN_UNICAST;
    rt.rtm_dst_len = 64;
    const int oif = 4;
    // The port 77 is the one handed to parse below, which is what sets fromDump for this message
    // and leaves it false for the two sent with port 0.
    append(RTM_DELROUTE, 77, &rt, sizeof rt, RTA_OIF, &oif, sizeof oif);
    ifaddrmsg address{};
    address.ifa_family = AF_INET;
    address.ifa_prefixlen = 24;
    address.ifa_index = 9;
    const unsigned char local[4] = {192, 168, 1, 7};
    append(RTM_NEWADDR, 0, &address, sizeof address, IFA_LOCAL, local, sizeof local);
    data += QByteArray("\x10\x00", 2); // a truncated header ends the parse

    const auto changes = NetlinkChange::parse(data, 77);
    // This has to stop the test when it fails, because the checks after it index into the result.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].kind, NetlinkChange::Kind::Link);
    EXPECT_EQ(changes[0].interfaceName, "vpn-vc");
    EXPECT_EQ(changes[0].interfaceIndex, 4);
    EXPECT_EQ(changes[0].linkFlags, unsigned(IFF_UP));
    EXPECT_EQ(changes[0].linkType, unsigned(ARPHRD_NONE));
    EXPECT_FALSE(changes[0].fromDump);
    EXPECT_EQ(changes[1].kind, NetlinkChange::Kind::Route);
    EXPECT_TRUE(changes[1].removed);
    EXPECT_EQ(changes[1].interfaceIndex, 4);
    EXPECT_EQ(changes[1].family, AF_INET6);
    EXPECT_EQ(changes[1].destinationLength, 64);
    EXPECT_TRUE(changes[1].nextHopInterfaces.empty());
    EXPECT_TRUE(changes[1].fromDump) << "sent to our own port";
    EXPECT_EQ(changes[2].kind, NetlinkChange::Kind::Address);
    EXPECT_FALSE(changes[2].removed);
    EXPECT_EQ(changes[2].interfaceIndex, 9);
    EXPECT_EQ(changes[2].family, AF_INET);
    EXPECT_FALSE(changes[2].fromDump);
}

// A default route over several next hops: each hop's interface, up to a hop whose length runs past the
// attribute.
TEST(NetlinkChangeParse, MultipathRouteHops)
{
    QByteArray hops;
    // Each hop is 8 bytes, so the attribute holds 24. The third hop claims 64 bytes where only 8
    // remain, so it must be dropped while 5 and 6 are kept.
    for (const int ifindex : {5, 6, 7}) {
        rtnexthop hop{};
        hop.rtnh_len = sizeof hop;
        hop.rtnh_ifindex = ifindex;
        if (ifindex == 7)
            hop.rtnh_len = 64; // cut
        hops.append(reinterpret_cast<const char*>(&hop), sizeof hop);
    }
    rtmsg rt{};
    rt.rtm_family = AF_INET;
    rt.rtm_table = RT_TABLE_MAIN;
    rt.rtm_type = RTN_UNICAST;
    const std::size_t attributeLength = RTA_LENGTH(static_cast<std::size_t>(hops.size()));
    nlmsghdr header{};
    header.nlmsg_len =
            static_cast<std::uint32_t>(NLMSG_LENGTH(NLMSG_ALIGN(sizeof rt) + RTA_ALIGN(attributeLength)));
    header.nlmsg_type = RTM_NEWROUTE;
    QByteArray data(static_cast<qsizetype>(header.nlmsg_len), '\0');
    std::memcpy(data.data(), &header, sizeof header);
    std::memcpy(data.data() + NLMSG_HDRLEN, &rt, sizeof rt);
    const rtattr attribute{static_cast<unsigned short>(attributeLength), RTA_MULTIPATH};
    char* at = data.data() + NLMSG_HDRLEN + NLMSG_ALIGN(sizeof rt);
    std::memcpy(at, &attribute, sizeof attribute);
    std::memcpy(at + RTA_LENGTH(0), hops.constData(), static_cast<std::size_t>(hops.size()));

    const auto changes = NetlinkChange::parse(data, 0);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, NetlinkChange::Kind::Route);
    EXPECT_EQ(changes[0].destinationLength, 0);
    // The message carries no RTA_OIF attribute, so the single interface stays 0 and the hops are
    // reported only in nextHopInterfaces.
    EXPECT_EQ(changes[0].interfaceIndex, 0);
    EXPECT_EQ(changes[0].nextHopInterfaces, (std::vector<int>{5, 6}));
}

} // namespace
} // namespace ravix::test
