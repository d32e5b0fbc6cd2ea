/*
 * Turns the text of the update feed into a list of releases, picks the highest, and builds the
 * bytes a release's signature is checked against. The JSON is decoded into private records first,
 * so a wrong shape fails as a whole, while a single item with an unreadable version is only
 * skipped.
 */
#include "platform/update/UpdateFeed.h"

#include <tuple>

#include "platform/json/JsonRecord.h"

namespace ravix::platform {

namespace {

// One item as the feed writes it.
struct FeedItem
{
    std::string version;
    std::string url;
    std::optional<json::Json> signature; // Base64 text; anything else stands for bytes no key accepts

    static constexpr std::string_view recordName = "FeedItem";
    static constexpr auto fields()
    {
        return std::tuple{json::field("version", "version", &FeedItem::version),
                json::field("url", "url", &FeedItem::url),
                json::field("signature", "signature", &FeedItem::signature)};
    }
};

struct Feed
{
    std::vector<FeedItem> items;

    static constexpr std::string_view recordName = "Feed";
    static constexpr auto fields() { return std::tuple{json::field("items", "items", &Feed::items)}; }
};

} // namespace

std::optional<std::vector<UpdateItem>> parseUpdateFeed(const QByteArray& text)
{
    // The last argument turns exceptions off: broken JSON gives a discarded value instead of a
    // throw.
    const auto document = json::Json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (document.is_discarded())
        return std::nullopt;
    const auto feed = json::tryDecode<Feed>(document);
    if (!feed)
        return std::nullopt;
    std::vector<UpdateItem> out;
    for (const FeedItem& item : feed->items) {
        auto parsed = VersionNumber::parse(item.version);
        if (!parsed)
            continue; // a release this version of the application cannot rank
        // A malformed address gives an invalid QUrl here and the item stays in the list; the
        // download refuses it later.
        UpdateItem entry{*parsed, QUrl(QString::fromStdString(item.url), QUrl::StrictMode), {}};
        if (item.signature)
            entry.signature = json::tryDecode<QByteArray>(*item.signature).value_or(QByteArray());
        out.push_back(std::move(entry));
    }
    return out;
}

const UpdateItem* newestItem(const std::vector<UpdateItem>& items)
{
    const UpdateItem* newest = nullptr;
    for (const UpdateItem& item : items) {
        // The comparison is strict, so of 1.2.0, 1.3.0 and 1.3.0 the second item wins. The pointer
        // leads into `items` and is good only while that vector lives unchanged.
        if (!newest || item.version > newest->version)
            newest = &item;
    }
    return newest;
}

QByteArray updateSignedMessage(const VersionNumber& version, const QByteArray& packageSha256)
{
    return "RAVIX update\nversion " + QByteArray::fromStdString(version.toString()) + "\nsha256 "
            + packageSha256.toHex() + "\n";
}

} // namespace ravix::platform
