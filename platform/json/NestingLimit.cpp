#include "platform/json/NestingLimit.h"

namespace ravix::json {

namespace {

struct TooDeep
{
};

} // namespace

std::optional<Json> parseWithNestingLimit(std::string_view text, int maxDepth)
{
    // `depth` counts the containers around the event: a container opened at maxDepth is one too many.
    // Parsing stops there rather than reading the rest of a hostile document.
    const auto limit = [maxDepth](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)
                && depth >= maxDepth)
            throw TooDeep{};
        return true;
    };
    try {
        Json value = Json::parse(text.begin(), text.end(), limit, false);
        if (value.is_discarded())
            return std::nullopt;
        return value;
    } catch (const TooDeep&) {
        return std::nullopt;
    }
}

} // namespace ravix::json
