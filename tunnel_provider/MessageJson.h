#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ravix::messagejson {

// Shared pieces of the provider-message coders. Every failure throws MessageDecodingError.

using Json = nlohmann::ordered_json;

QByteArray dump(const Json& json);
Json parse(QByteArrayView bytes);

// The value under the one key of `object` that names a case; other keys do not count.
// `caseNames` lists every case of the type. Fails unless `object` is an object holding exactly
// one such key. Returns the case name and its value, which must itself be an object.
std::pair<std::string, const Json*> singleCase(const Json& object, std::initializer_list<std::string_view> caseNames);

// A required payload field: missing → keyNotFound, null → valueNotFound.
const Json& field(const Json& object, std::string_view key);
std::string stringField(const Json& object, std::string_view key);
std::int64_t int64Field(const Json& object, std::string_view key);
const Json& objectField(const Json& object, std::string_view key);

[[noreturn]] void typeMismatch(const std::string& description);
[[noreturn]] void dataCorrupted(const std::string& description);

} // namespace ravix::messagejson
