#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "api_client/APIType.h"

namespace ravix {

// What a route sends as its body.
enum class BodyRule : std::uint8_t {
    none,    // no body at all
    fields,  // the written fields of the payload's table in table order, but those sent as header fields
    contact, // fields, with the contact rule: a phone wins over an e-mail address and "contact" follows it
    signUp,  // the sign-up's fields in the order the sign-up route sends them
    custom,  // the free-form route's members as they are
};

// A header field that carries a field of the payload, named by its key in the payload's table.
struct HeaderFromField
{
    std::string_view name{};
    std::string_view fieldKey{};
};

// A pair of a route's query, key=value: the key as the payload's table names it, and whether empty text
// leaves the pair out. A pair is always left out when the payload has no value under its key.
struct QueryPair
{
    std::string_view key{};
    bool leftOutWhenEmpty = false;
};

// One backend route. The payload's values are the fields of its table by key, or the payload itself where it
// is a single value.
struct RouteRow
{
    APIType::Case kind;
    std::string_view name;
    HTTPMethod method;
    // The address after the base, up to its query: literal text, "{version}" for the route's API version and
    // "{}" for the path segment that holds the payload's value under pathKey (percent-encoded).
    std::string_view path;
    BodyRule body = BodyRule::none;
    std::array<HeaderFromField, 2> headers{}; // after the token pair; an empty name ends the list
    std::string_view soleBodyKey{}; // sends a one-field payload under this key instead of its table's
    std::string_view pathKey{};     // empty: the payload itself
    // The query's pairs in the order sent, "?" only before the first one sent; an empty key ends the list.
    std::array<QueryPair, 7> query{};

    // The path segment "{}" holds the payload's value under `key`.
    constexpr RouteRow withPathKey(std::string_view key) const
    {
        RouteRow copy = *this;
        copy.pathKey = key;
        return copy;
    }
    template <class... Pairs>
    constexpr RouteRow withQuery(Pairs... pairs) const
    {
        static_assert(sizeof...(Pairs) <= std::tuple_size_v<decltype(query)>);
        RouteRow copy = *this;
        copy.query = {pairs...};
        return copy;
    }
};

const RouteRow& routeRow(APIType::Case kind);

} // namespace ravix
