/*
 * Checks which tunnel profiles call for a block from boot, first one at a time and then across a
 * store. The rows start from a profile that does and change at most one thing, so each result
 * rests on that change. The store test mixes a wanting profile, a plain one and a damaged file,
 * and expects the wish and the damage to be reported apart.
 */
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/netext/netd/BootBlock.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

// An enabled profile of all networks that starts on demand; each row takes one of these away.
TunnelProfile onDemandOfAllNetworks()
{
    TunnelProfile profile;
    profile.localizedDescription = "SUB-1";
    profile.isEnabled = true;
    profile.isOnDemandEnabled = true;
    // One default rule is enough to count as a rule that connects; the NoConnectRule row empties
    // the list.
    profile.onDemandRules = {OnDemandRule{}};
    TunnelProviderProtocol protocol;
    protocol.serverAddress = "203.0.113.5";
    protocol.includeAllNetworks = true;
    profile.protocolConfiguration = protocol;
    return profile;
}

struct BootCase
{
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(TunnelProfile&);
    bool wanted;
};

void PrintTo(const BootCase& c, std::ostream* os)
{
    *os << c.name;
}

class BootBlockTest : public testing::TestWithParam<BootCase>
{
};

// Exactly the profiles whose tunnel ravix-netd starts by itself and blocks for.
TEST_P(BootBlockTest, IsWantedOnlyForATunnelNetdStartsItselfAndBlocksFor)
{
    TunnelProfile profile = onDemandOfAllNetworks();
    GetParam().change(profile);
    EXPECT_EQ(wantsBlockFromBoot(profile), GetParam().wanted);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Profiles, BootBlockTest, testing::Values(
    BootCase{"OnDemandOfAllNetworks",  [](TunnelProfile&) {},                                               true},
    BootCase{"LocalNetworksExcluded",  [](TunnelProfile& p) { p.protocolConfiguration->excludeLocalNetworks = true; }, true},
    BootCase{"NotAllNetworks",         [](TunnelProfile& p) { p.protocolConfiguration->includeAllNetworks = false; }, false},
    BootCase{"OnDemandOff",            [](TunnelProfile& p) { p.isOnDemandEnabled = false; },                false},
    BootCase{"NoConnectRule",          [](TunnelProfile& p) { p.onDemandRules.clear(); },                    false},
    BootCase{"Disabled",               [](TunnelProfile& p) { p.isEnabled = false; },                        false},
    BootCase{"NoProtocol",             [](TunnelProfile& p) { p.protocolConfiguration.reset(); },            false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Every member's stored profiles count; a file that does not read is named, not taken as a wish.
TEST(BootBlockStoreTest, NamesTheWantingProfilesOfEveryMemberAndTheFilesThatDoNotRead)
{
    QTemporaryDir dir;
    ProfileStore store(dir.path());
    TunnelProfile plain = onDemandOfAllNetworks();
    plain.isOnDemandEnabled = false;
    store.save(1001, plain);
    // The id comes from the stored profile that save returns, as the expected entry is "1002/"
    // followed by it.
    const std::string wanting = store.save(1002, onDemandOfAllNetworks()).id;
    // The saves above come first: opening a file does not create its directory.
    QFile damaged(dir.path() + "/profiles/1003.json");
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // JSON cut off after the key, so 1003 must appear among the unread and not among the wanting.
    damaged.write("{\"version\":");
    damaged.close();

    std::vector<uid_t> unread;
    EXPECT_EQ(profilesWantingBlockFromBoot(store, unread), std::vector<std::string>{"1002/" + wanting});
    EXPECT_EQ(unread, std::vector<uid_t>{1003});
}

} // namespace
} // namespace ravix::test
