#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json/JsonRecord.h"

namespace ravix::messagejson {

// Shared pieces of the provider-message coders. Every failure throws MessageDecodingError.

using json::Json;

QByteArray dump(const Json& json);
Json parse(QByteArrayView bytes);

// The value under the one key of `object` that names a case; other keys do not count.
// `caseNames` lists every case of the type. Fails unless `object` is an object holding exactly
// one such key. Returns the case name and its value, which must itself be an object.
std::pair<std::string, const Json*> singleCase(const Json& object,
        std::initializer_list<std::string_view> caseNames);

// A required payload field: missing → keyNotFound, null → valueNotFound.
const Json& field(const Json& object, std::string_view key);

[[noreturn]] void typeMismatch(const std::string& description);
[[noreturn]] void dataCorrupted(const std::string& description);

// A payload record from its field table; a failure becomes the matching MessageDecodingError (a missing
// field keyNotFound, null valueNotFound, another JSON type typeMismatch, an unknown raw value dataCorrupted).
[[noreturn]] void rethrow(const json::DecodeError& error);
template <json::TableRecord R>
R payload(const Json& object)
{
    try {
        return json::decodeFields<R>(object);
    } catch (const json::DecodeError& error) {
        rethrow(error);
    }
}

// A 64-bit integer that may also be written with a fraction or an exponent when it is a whole number that
// fits: 2.0 and 1e3 read as 2 and 1000, 2.5 fails.
struct WholeNumber
{
    static std::int64_t decode(const Json& value);
    static Json encode(std::int64_t value) { return value; }
    static std::string describe(std::int64_t value) { return std::to_string(value); }
};

} // namespace ravix::messagejson
