// The kernel's nftables notifications as netd's block reads them: which transactions touched its tables,
// and who made them.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/netext/netd/NftablesWatch.h"

using namespace ravix::platform;

namespace ravix::platform {

// gtest finds this by argument-dependent lookup, so it has to stand in NftablesChange's own
// namespace; a failed comparison then prints the sentence from describe() instead of raw bytes.
void PrintTo(const NftablesChange& change, std::ostream* os)
{
    *os << describe(change);
}

} // namespace ravix::platform

namespace ravix::test {
namespace {

constexpr std::uint32_t kOwnPort = 77;   // netd's nftables socket
constexpr std::uint32_t kOtherPort = 42; // nft's
constexpr std::uint8_t kInet = NFPROTO_INET;

struct Attribute
{
    std::uint16_t type;
    std::string payload;
};

// Netlink aligns messages and attributes to 4 bytes, so 21 bytes grow to 24 and 24 stay as they
// are.
std::string padded(std::string bytes)
{
    bytes.resize(NLMSG_ALIGN(bytes.size()), '\0');
    return bytes;
}

// One nftables message as the kernel writes it: header, nfgenmsg, attributes.
std::string message(std::uint16_t type, std::uint8_t family, std::uint32_t port,
        std::vector<Attribute> attributes)
{
    std::string body(sizeof(nfgenmsg), '\0');
    const nfgenmsg generic{family, NFNETLINK_V0, 0};
    std::memcpy(body.data(), &generic, sizeof generic);
    body = padded(body);
    for (const auto& a : attributes) {
        // The length counts the attribute header and the payload but not the padding. For
        // "ravix_killswitch" the payload is 17 bytes with its NUL, the length 21, and the
        // attribute takes up 24 bytes in the message.
        nlattr header{static_cast<std::uint16_t>(NLA_HDRLEN + a.payload.size()), a.type};
        std::string attribute(NLA_HDRLEN, '\0');
        std::memcpy(attribute.data(), &header, sizeof header);
        body += padded(attribute + a.payload);
    }
    nlmsghdr header{};
    // The length covers the header as well: touching "ravix_killswitch" gives 16 + 4 + 24 = 44. As
    // the body is already padded, messages can be joined with + and the next header starts where
    // this length ends.
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_HDRLEN + body.size());
    // nfnetlink keeps the subsystem in the high byte of the type and the subsystem's own message
    // number in the low byte.
    header.nlmsg_type = static_cast<std::uint16_t>((NFNL_SUBSYS_NFTABLES << 8) | type);
    // This is the netlink port of the socket that made the change, by which the reader tells
    // netd's transactions from others. It is not the process id, which travels in the generation
    // message.
    header.nlmsg_pid = port;
    std::string result(NLMSG_HDRLEN, '\0');
    std::memcpy(result.data(), &header, sizeof header);
    return result + body;
}

std::string name(const char* text)
{
    // The kernel sends names with their terminating NUL inside the payload, so it is added
    // explicitly here.
    return std::string(text) + '\0';
}

// A message about an object of `table` (its first attribute names the table).
std::string touch(std::uint16_t type, const char* table, std::uint32_t port = kOtherPort,
        std::uint8_t family = kInet)
{
    // Attribute 1 is the table name for tables, chains, rules and set element lists alike, so one
    // helper serves every object type the cases use.
    return message(type, family, port, {{1, name(table)}});
}

// The message that ends a transaction. The reader holds back what it saw until this arrives, so a
// case without a whole one expects no change. The defaults match kRemovedByNft and kChangedByNft;
// nullopt and nullptr leave the attribute out altogether.
std::string generation(std::uint32_t port, std::optional<std::uint32_t> pid = 4242,
        const char* process = "nft")
{
    std::vector<Attribute> attributes{{NFTA_GEN_ID, std::string(4, '\1')}};
    if (pid) {
        // nftables attributes carry integers in network byte order: 4242 is sent as the bytes 00
        // 00 10 92.
        const std::uint32_t value = htonl(*pid);
        attributes.push_back({NFTA_GEN_PROC_PID, std::string(reinterpret_cast<const char*>(&value), 4)});
    }
    if (process)
        attributes.push_back({NFTA_GEN_PROC_NAME, name(process)});
    // A generation belongs to no table family, so it has to end a transaction whatever families
    // the reader was told to watch.
    return message(NFT_MSG_NEWGEN, AF_UNSPEC, port, attributes);
}

struct ReadCase
{
    const char* name;
    // Each string is handed to one read() call, so a transaction can be split over several or
    // several packed into one. In MessageLongerThanTheRead, substr(0, 20) leaves the generation's
    // header and nfgenmsg while its length field still claims 44 bytes.
    std::vector<std::string> datagrams;
    std::vector<NftablesChange> expected;
};

void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class NftablesChangeReaderTest : public testing::TestWithParam<ReadCase>
{
};

// Expected when a watched table itself was deleted. Deleting only rules, chains or set elements
// gives kChangedByNft. A flush that deletes a rule, a chain and then the table is still one
// change, with removed set.
const NftablesChange kRemovedByNft{.removed = true, .pid = 4242, .process = "nft"};
const NftablesChange kChangedByNft{.pid = 4242, .process = "nft"};

} // namespace

TEST_P(NftablesChangeReaderTest, ReportsTransactionsOfOthersThatTouchedTheTables)
{
    // One reader serves all datagrams of a case, because what it has gathered must survive from
    // one read() to the next.
    NftablesChangeReader reader({"ravix_killswitch", "ravix_killswitch_owned"}, kOwnPort,
            {NFPROTO_INET, NFPROTO_NETDEV});
    std::vector<NftablesChange> changes;
    for (const auto& datagram : GetParam().datagrams) {
        const auto read = reader.read(datagram.data(), datagram.size());
        changes.insert(changes.end(), read.begin(), read.end());
    }
    // Comparing whole vectors checks the number and order of changes too, which matters for two
    // transactions in one read.
    EXPECT_EQ(changes, GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Notifications, NftablesChangeReaderTest, testing::Values(
    ReadCase{"FlushOfTheRuleset",
             {touch(NFT_MSG_DELRULE, "ravix_killswitch") + touch(NFT_MSG_DELCHAIN, "ravix_killswitch")
              + touch(NFT_MSG_DELTABLE, "filter") + touch(NFT_MSG_DELTABLE, "ravix_killswitch")
              + generation(kOtherPort)},
             {kRemovedByNft}},
    ReadCase{"OwnTransaction",
             {touch(NFT_MSG_DELTABLE, "ravix_killswitch", kOwnPort) + touch(NFT_MSG_NEWTABLE, "ravix_killswitch", kOwnPort)
              + touch(NFT_MSG_NEWCHAIN, "ravix_killswitch_owned", kOwnPort) + generation(kOwnPort, 1, "ravix-netd")},
             {}},
    ReadCase{"RuleAddedToTheChain",    {touch(NFT_MSG_NEWRULE, "ravix_killswitch") + generation(kOtherPort)},
             {kChangedByNft}},
    ReadCase{"SetElementsOfTheOwnedCopy", {touch(NFT_MSG_DELSETELEM, "ravix_killswitch_owned") + generation(kOtherPort)},
             {kChangedByNft}},
    ReadCase{"AnotherTable",           {touch(NFT_MSG_DELTABLE, "filter") + generation(kOtherPort)}, {}},
    ReadCase{"SameNameInAnotherFamily",{touch(NFT_MSG_DELTABLE, "ravix_killswitch", kOtherPort, NFPROTO_IPV4)
                                        + generation(kOtherPort)}, {}},
    ReadCase{"TheNetdevTable",         {touch(NFT_MSG_DELTABLE, "ravix_killswitch", kOtherPort, NFPROTO_NETDEV)
                                        + generation(kOtherPort)}, {kRemovedByNft}},
    ReadCase{"TheOwnedNetdevCopysChain",{touch(NFT_MSG_DELCHAIN, "ravix_killswitch_owned", kOtherPort, NFPROTO_NETDEV)
                                        + generation(kOtherPort)}, {kChangedByNft}},
    ReadCase{"TableNamePrefixOnly",    {touch(NFT_MSG_DELTABLE, "ravix_kill") + generation(kOtherPort)}, {}},
    ReadCase{"TransactionAcrossTwoReads",
             {touch(NFT_MSG_DELTABLE, "ravix_killswitch"), touch(NFT_MSG_NEWTABLE, "other") + generation(kOtherPort)},
             {kRemovedByNft}},
    ReadCase{"TwoTransactionsInOneRead",
             {touch(NFT_MSG_DELRULE, "ravix_killswitch") + generation(kOtherPort)
              + touch(NFT_MSG_DELTABLE, "ravix_killswitch") + generation(kOtherPort)},
             {kChangedByNft, kRemovedByNft}},
    ReadCase{"AKernelThatNamesNoProcess",
             {touch(NFT_MSG_DELTABLE, "ravix_killswitch") + generation(kOtherPort, std::nullopt, nullptr)},
             {NftablesChange{.removed = true}}},
    ReadCase{"MessageLongerThanTheRead",
             {touch(NFT_MSG_DELTABLE, "ravix_killswitch") + generation(kOtherPort).substr(0, 20)}, {}},
    ReadCase{"AttributeLongerThanItsMessage",
             {[] {
                  std::string bad = touch(NFT_MSG_DELTABLE, "ravix_killswitch");
                  const std::uint16_t huge = 0xfff0;
                  // The attribute starts after 16 bytes of netlink header and 4 of nfgenmsg, and
                  // its length is its first field. It now claims 65520 bytes in a message of 44,
                  // so the table name can't be taken from it and nothing is reported, even though
                  // a complete generation follows.
                  std::memcpy(bad.data() + NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(nfgenmsg)), &huge, sizeof huge);
                  return bad + generation(kOtherPort);
              }()},
             {}},
    ReadCase{"MessageOfAnotherSubsystem",
             {[] {
                  std::string other = touch(NFT_MSG_DELTABLE, "ravix_killswitch");
                  const std::uint16_t conntrack = NFNL_SUBSYS_CTNETLINK << 8;
                  // The whole type is overwritten, which leaves 0 in the low byte. Under nftables
                  // that would be NFT_MSG_NEWTABLE, so a reader that ignored the subsystem byte
                  // would report a change here.
                  std::memcpy(other.data() + offsetof(nlmsghdr, nlmsg_type), &conntrack, sizeof conntrack);
                  return other + generation(kOtherPort);
              }()},
             {}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(NftablesChangeReader, WithoutFamiliesOnlyTheInetFamilyCounts)
{
    // The families argument is left out on purpose. The same deletion is then read twice, first
    // for netdev and then for inet, and only the second counts.
    NftablesChangeReader reader({"ravix_ipv6_block"}, kOwnPort);
    const std::string netdev =
            touch(NFT_MSG_DELTABLE, "ravix_ipv6_block", kOtherPort, NFPROTO_NETDEV) + generation(kOtherPort);
    EXPECT_TRUE(reader.read(netdev.data(), netdev.size()).empty());
    const std::string inet = touch(NFT_MSG_DELTABLE, "ravix_ipv6_block") + generation(kOtherPort);
    EXPECT_EQ(reader.read(inet.data(), inet.size()), std::vector<NftablesChange>{kRemovedByNft});
}

TEST(NftablesChangeReader, ATransactionWhoseRestWasLostIsForgotten)
{
    NftablesChangeReader reader({"ravix_killswitch"}, kOwnPort);
    const std::string begun = touch(NFT_MSG_DELTABLE, "ravix_killswitch");
    // No generation message has come yet, so the deletion is pending and nothing is returned.
    EXPECT_TRUE(reader.read(begun.data(), begun.size()).empty());
    // Without this the pending deletion could be reported when the next generation message
    // arrives, although that one ends a different transaction.
    reader.forget(); // the kernel dropped the rest, reported as lost on its own
    const std::string own = touch(NFT_MSG_NEWTABLE, "ravix_killswitch", kOwnPort) + generation(kOwnPort);
    EXPECT_TRUE(reader.read(own.data(), own.size()).empty()) << "netd's own put-back is no change";
}

TEST(NftablesChange, DescribesWhatHappenedAndWho)
{
    EXPECT_EQ(describe(kRemovedByNft), "removed by process 4242 (nft)");
    // Without a process name the brackets are dropped as well.
    EXPECT_EQ(describe(NftablesChange{.pid = 7}), "changed by process 7");
    EXPECT_EQ(describe(NftablesChange{.lost = true}),
            "perhaps changed (the kernel dropped nftables notifications)");
}

} // namespace ravix::test
