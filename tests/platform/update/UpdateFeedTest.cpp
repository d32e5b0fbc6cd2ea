/*
 * Feeds JSON texts to parseUpdateFeed and checks which items survive, which one newestItem picks
 * and what bytes a signature has to cover. The rules tell two kinds of bad input apart: an item
 * whose version text is no release is skipped, while a wrong shape refuses the whole feed. A
 * signature is either absent, or present with bytes that may be empty.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/update/UpdateFeed.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

TEST(UpdateFeedTest, ReadsItemsAndPicksTheHighestVersionWhereverItStands)
{
    const auto items = parseUpdateFeed(R"({"items": [
        {"version": "1.2.9", "url": "https://example.com/a.deb", "signature": "AAEC"},
        {"version": "1.2.10", "url": "https://example.com/b.deb"},
        {"version": "nightly", "url": "https://example.com/n.deb"},
        {"version": "1.2.2", "url": "https://example.com/c.deb", "signature": "not base64!"}]})");
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 3u) << "the item whose version is not a release is left out";
    // An absent signature and an unusable one must stay distinct: the first is an empty optional,
    // the second an optional holding an empty array.
    EXPECT_EQ((*items)[0].signature, QByteArray::fromHex("000102"));
    EXPECT_FALSE((*items)[1].signature) << "no signature field";
    EXPECT_EQ((*items)[2].signature, QByteArray()) << "bad base64 gives bytes no key accepts";

    // The pointer leads into items, so the list must outlive it. The winner stands in the middle,
    // and as text "1.2.9" would sort above "1.2.10".
    const UpdateItem* newest = newestItem(*items);
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(newest->version.toString(), "1.2.10");
    EXPECT_EQ(newest->packageUrl, QUrl("https://example.com/b.deb"));
}

TEST(UpdateFeedTest, ASignatureThatIsNoTextGivesBytesNoKeyAccepts)
{
    const auto items = parseUpdateFeed(R"({"items": [
        {"version": "1.0.0", "url": "https://example.com/a.deb", "signature": 7},
        {"version": "1.0.1", "url": "https://example.com/b.deb", "signature": null},
        {"version": "1.0.2", "url": "https://example.com/c.deb", "signature": {"base64": "AAEC"}, "other": 1}]})");
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 3u);
    EXPECT_EQ((*items)[0].signature, QByteArray());
    EXPECT_FALSE((*items)[1].signature) << "null is no signature";
    EXPECT_EQ((*items)[2].signature, QByteArray());
}

TEST(UpdateFeedTest, AnEmptyFeedHasNoNewestItem)
{
    const auto items = parseUpdateFeed(R"({"items": []})");
    ASSERT_TRUE(items);
    EXPECT_EQ(newestItem(*items), nullptr);
}

TEST(UpdateFeedTest, RefusesWhatIsNotAFeed)
{
    // The last text has a good first item, yet the stray "x" after it refuses the feed. A version
    // that is a number or null is refused too, unlike the text "nightly" above, which costs only
    // its own item.
    for (const char* text : {"", "<rss/>", "[]", R"({"item": []})", R"({"items": {}})", R"({"items": [1]})",
                 R"({"items": [{"url": "https://example.com/a.deb"}]})",
                 R"({"items": [{"version": 12, "url": "https://example.com/a.deb"}]})",
                 R"({"items": [{"version": "1.2"}]})",
                 R"({"items": [{"version": null, "url": "https://e.com/a"}]})", R"({"items": null})",
                 R"({"items": [{"version": "1.2", "url": "u"}, "x"]})"}) {
        EXPECT_FALSE(parseUpdateFeed(text)) << text;
    }
}

TEST(UpdateFeedTest, SignedMessageNamesTheCanonicalVersionAndTheDigest)
{
    // The leading zero must vanish from the message, since signer and checker have to build
    // identical bytes from the same version.
    const auto version = VersionNumber::parse("01.2.0");
    ASSERT_TRUE(version);
    EXPECT_EQ(updateSignedMessage(*version, QByteArray::fromHex("00ff10")),
            QByteArray("RAVIX update\nversion 1.2.0\nsha256 00ff10\n"));
}

} // namespace
} // namespace ravix::test
