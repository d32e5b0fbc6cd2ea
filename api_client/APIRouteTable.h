#pragma once

#include <array>
#include <cstdint>
#include <string_view>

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

// One backend route. The payload's values are the fields of its table by key, or the payload itself where it
// is a single value.
struct RouteRow
{
    APIType::Case kind;
    std::string_view name;
    HTTPMethod method;
    // The address after the base. Before "?": literal text, "{version}" for the route's API version and
    // "{key}" for a path segment holding the payload's value under key (percent-encoded). After "?": the
    // query's pairs, "key" for key=value (left out when the payload has no such value) or "[key]" (also left
    // out when the value is empty text); "?" itself only when a pair follows.
    std::string_view path;
    BodyRule body = BodyRule::none;
    std::array<HeaderFromField, 2> headers{}; // after the token pair; an empty name ends the list
    std::string_view soleBodyKey{}; // sends a one-field payload under this key instead of its table's
};

const RouteRow& routeRow(APIType::Case kind);

} // namespace ravix
