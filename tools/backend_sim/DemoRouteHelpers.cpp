/*
 * Turns request fields into plain values that the routes can use without further checks: missing
 * or wrongly typed text becomes empty, and page numbers fall back to defaults and are kept in
 * range.
 */
#include "tools/backend_sim/DemoRouteHelpers.h"

#include <QRandomGenerator>

namespace ravix::tools::demo {

namespace {

constexpr int defaultPageSize = 20;
constexpr int maxPageSize = 1000;
constexpr int maxPage = 1000000; // keeps (page - 1) * size far from overflow

} // namespace

// Returns two hex characters per byte, so 8 bytes give 16 characters.
QByteArray randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    // The buffer starts uninitialized, and this loop overwrites every byte with a value from 0 to
    // 255.
    for (char& c : raw)
        c = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return raw.toHex();
}

std::string text(const Json& object, const char* key)
{
    // The order matters: the key is looked up only in an object and read only once it is known to
    // exist.
    if (object.is_object() && object.contains(key) && object[key].is_string())
        return object[key].get<std::string>();
    return {};
}

std::string param(const std::map<std::string, std::string>& items, const std::string& key)
{
    const auto it = items.find(key);
    return it == items.end() ? std::string() : it->second;
}

std::pair<std::int64_t, std::int64_t> paging(const std::map<std::string, std::string>& query)
{
    // Text that is not a number takes the default, while a number out of range is clamped: size
    // "abc" gives 20, size 5000 gives 1000 and page -3 gives 1.
    const auto number = [&](const char* key, std::int64_t fallback) {
        bool ok = false;
        const qint64 value = QByteArray::fromStdString(param(query, key)).toLongLong(&ok);
        return ok ? value : fallback;
    };
    const std::int64_t page = std::clamp<std::int64_t>(number("page", 1), 1, maxPage);
    const std::int64_t size = std::clamp<std::int64_t>(number("size", defaultPageSize), 1, maxPageSize);
    return {page, size};
}

Json codeMessage(const std::string& code, const std::string& message)
{
    return Json{{"code", code}, {"message", message}};
}

} // namespace ravix::tools::demo
