#pragma once

#include <QByteArray>
#include <QUrl>

#include <optional>
#include <vector>

#include "platform/update/VersionNumber.h"

namespace ravix::platform {

// One release of the update feed.
struct UpdateItem
{
    VersionNumber version;
    QUrl packageUrl;
    // Ed25519 signature of updateSignedMessage(); nullopt when the item has none. Text that is not
    // base64 gives empty bytes, which no key accepts.
    std::optional<QByteArray> signature;
};

// The update feed is a JSON object of our own:
//
//   {"items": [{"version": "1.2.0", "url": "https://.../ravix_1.2.0_amd64.deb", "signature": "<base64>"}]}
//
// Nullopt when the text is not such an object: not JSON, no "items" array, or an item without a
// version text or url text. Items whose version is not a release number are left out.
std::optional<std::vector<UpdateItem>> parseUpdateFeed(const QByteArray& text);

// The item with the highest version (the first of equals); nullptr for an empty list.
const UpdateItem* newestItem(const std::vector<UpdateItem>& items);

// What a release's signature covers: the version the feed claims for it and the SHA-256 of the package,
// so that a signed package cannot be offered again under another version.
//   "RAVIX update\nversion <canonical version>\nsha256 <lower-case hex>\n"
QByteArray updateSignedMessage(const VersionNumber& version, const QByteArray& packageSha256);

} // namespace ravix::platform
