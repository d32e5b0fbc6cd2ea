#include "platform/update/UpdateFeed.h"

#include <nlohmann/json.hpp>

namespace ravix::platform {

std::optional<std::vector<UpdateItem>> parseUpdateFeed(const QByteArray& text)
{
    const auto feed = nlohmann::json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (feed.is_discarded() || !feed.is_object())
        return std::nullopt;
    const auto items = feed.find("items");
    if (items == feed.end() || !items->is_array())
        return std::nullopt;
    std::vector<UpdateItem> out;
    for (const auto& item : *items) {
        if (!item.is_object())
            return std::nullopt;
        const auto version = item.find("version");
        const auto url = item.find("url");
        if (version == item.end() || !version->is_string() || url == item.end() || !url->is_string())
            return std::nullopt;
        auto parsed = VersionNumber::parse(version->get<std::string>());
        if (!parsed)
            continue; // a release this version of the application cannot rank
        UpdateItem entry{*parsed, QUrl(QString::fromStdString(url->get<std::string>()), QUrl::StrictMode), {}};
        if (const auto signature = item.find("signature"); signature != item.end() && !signature->is_null()) {
            QByteArray decoded;
            if (signature->is_string()) {
                const auto result = QByteArray::fromBase64Encoding(QByteArray::fromStdString(signature->get<std::string>()),
                        QByteArray::AbortOnBase64DecodingErrors);
                if (result)
                    decoded = *result;
            }
            entry.signature = decoded;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

const UpdateItem* newestItem(const std::vector<UpdateItem>& items)
{
    const UpdateItem* newest = nullptr;
    for (const UpdateItem& item : items) {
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
