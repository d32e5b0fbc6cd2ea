#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/json/RawValue.h"

// The small enumerations that everything talking to the backend shares. Each enumeration with a raw value
// converts with ravix::rawValue(e) and ravix::fromRawValue<E>(text) (exact, case-sensitive match).
namespace ravix {

// The method of a route. Raw values are lower case; the wire carries them upper-cased (wireMethod()).
enum class HTTPMethod : std::uint8_t { get, post, put, delete_ };

// The client platform, sent at login ("X-Platform"), in the connect and error-report bodies and as the last
// path segment of the application-version route.
enum class OSPlatform : std::uint8_t { iOS, macOS };

// The version segment of the versioned routes (service list, terminate request, terminated, connect).
enum class APIVersion : std::uint8_t { v1, v2 };

// Declared beside APIVersion with the same texts; no route uses it.
enum class APIModelVersion : std::uint8_t { v1, v2 };

// The host prefix of the backend's environments; the client itself never reads it.
enum class APIEnvironment : std::uint8_t { stage, dev };

// The state of a backend request as its holder presents it. No text form; `requseting` is spelled so.
enum class APIStatus : std::uint8_t { idle, requseting, success, failure };

template <>
struct RawValues<HTTPMethod>
{
    static constexpr std::pair<HTTPMethod, std::string_view> table[] = {
            {HTTPMethod::get, "get"},
            {HTTPMethod::post, "post"},
            {HTTPMethod::put, "put"},
            {HTTPMethod::delete_, "delete"},
    };
};

template <>
struct RawValues<OSPlatform>
{
    static constexpr std::pair<OSPlatform, std::string_view> table[] = {
            {OSPlatform::iOS, "ios"},
            {OSPlatform::macOS, "mac"},
    };
};

template <>
struct RawValues<APIVersion>
{
    static constexpr std::pair<APIVersion, std::string_view> table[] = {
            {APIVersion::v1, "v1"},
            {APIVersion::v2, "v2"},
    };
};

template <>
struct RawValues<APIModelVersion>
{
    static constexpr std::pair<APIModelVersion, std::string_view> table[] = {
            {APIModelVersion::v1, "v1"},
            {APIModelVersion::v2, "v2"},
    };
};

template <>
struct RawValues<APIEnvironment>
{
    static constexpr std::pair<APIEnvironment, std::string_view> table[] = {
            {APIEnvironment::stage, ""},
            {APIEnvironment::dev, "dev."},
    };
};

// The method as the request line carries it: "GET", "POST", "PUT", "DELETE".
constexpr std::string_view wireMethod(HTTPMethod method)
{
    switch (method) {
    case HTTPMethod::get:
        return "GET";
    case HTTPMethod::post:
        return "POST";
    case HTTPMethod::put:
        return "PUT";
    case HTTPMethod::delete_:
        return "DELETE";
    }
    return "GET";
}

} // namespace ravix
