/*
 * Checks that a completion wrapped round a callback reports to it once, whether it is called,
 * copied or destroyed uncalled.
 */
#include <gtest/gtest.h>

#include "platform/netext/host/ProviderHost.h"

using namespace ravix::platform;

namespace ravix::test {

TEST(AppMessageCompletion, EveryMessageGetsExactlyOneReply)
{
    std::vector<std::optional<QByteArray>> replies;
    auto record = [&](const std::optional<QByteArray>& answer) { replies.push_back(answer); };

    {
        AppMessageCompletion dropped(record);
    }
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_FALSE(replies[0]) << "a completion nobody called answers \"no answer\"";

    {
        AppMessageCompletion answered(record);
        // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is what is checked
        AppMessageCompletion copy = answered;
        // Both copies share one reply: this call uses it up, so "second" and the later destruction
        // of the two objects add nothing.
        copy(QByteArray("{\"idle\":{}}"));
        answered(QByteArray("second"));
    }
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1], QByteArray("{\"idle\":{}}"));
}

} // namespace ravix::test
