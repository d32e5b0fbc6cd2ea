#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>

#include <nlohmann/json.hpp>

// What the demo backend's routes share: reading a request's body and query, writing its answer's bodies.
namespace ravix::tools::demo {

using Json = nlohmann::ordered_json;

QByteArray randomHex(int bytes);
std::string text(const Json& object, const char* key);
std::string param(const std::map<std::string, std::string>& items, const std::string& key);
// A 1-based page number ("0" reads as the first page too) and a size, from the query.
std::pair<std::int64_t, std::int64_t> paging(const std::map<std::string, std::string>& query);
Json codeMessage(const std::string& code, const std::string& message);

template <typename T, typename Render>
Json pageBody(const std::vector<T>& items, std::int64_t page, std::int64_t size, Render render)
{
    Json data = Json::array();
    const std::int64_t total = static_cast<std::int64_t>(items.size());
    for (std::int64_t i = (page - 1) * size; i < std::min(total, page * size); ++i)
        data.push_back(render(items[static_cast<size_t>(i)]));
    return Json{{"status", true}, {"data", data},
            {"pagination", {{"totalElements", total}, {"totalPages", (total + size - 1) / size}}}};
}

} // namespace ravix::tools::demo
