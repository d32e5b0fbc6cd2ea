/*
 * Holds the filters, paging and sort order of one list query as plain values, and describes them
 * through a compile-time table that pairs each member with its key.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "api_client/RequestKeys.h"
#include "platform/json/JsonRecord.h"

namespace ravix {

// The notice-list query (announcement). Empty filters and an empty sort stay out of the query.
struct SearchModel
{
    // Both dates are kept as the text given; the record neither parses nor compares them.
    std::string startDate{};
    std::string endDate{};
    std::string target{};
    std::string keyword{};
    // Not optional, so an unset page or size cannot be told from a deliberate 0.
    std::int64_t page = 0;
    std::int64_t size = 0;
    std::string sort{}; // e.g. "regDate,desc"

    static constexpr std::string_view recordName = "SearchModel";
    static constexpr auto fields()
    {
        // A member added above also needs an entry here, or code that walks this tuple will not
        // see it.
        return std::tuple{
                json::field("startDate", "startDate", &SearchModel::startDate),
                json::field("endDate", "endDate", &SearchModel::endDate),
                json::field("target", "target", &SearchModel::target),
                json::field("keyword", "keyword", &SearchModel::keyword),
                json::field("page", requestKey::page, &SearchModel::page),
                json::field("size", requestKey::size, &SearchModel::size),
                json::field("sort", requestKey::sort, &SearchModel::sort),
        };
    }
};

} // namespace ravix
