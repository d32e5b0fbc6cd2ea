/*
 * Carries provider messages between bytes and JSON values and picks them apart for the message
 * types. Bytes go through parse, singleCase then finds the one key that names the case, and field
 * or the payload template reads what lies under it. Failures met on the way leave as
 * MessageDecodingError, with rethrow translating those of the record decoder.
 */
#include "tunnel_provider/MessageJson.h"

#include <cmath>
#include <limits>

#include "platform/json/NestingLimit.h"
#include "tunnel_provider/MessageDecodingError.h"

namespace ravix::messagejson {

namespace {

constexpr auto kInvalidKeyCount = "Invalid number of keys found, expected one.";
// Messages nest three levels at most; a deeper one is no message and must not reach the recursive
// copy and write of nlohmann's values.
constexpr int kMaxMessageDepth = 32;

} // namespace

void typeMismatch(const std::string& description)
{
    throw MessageDecodingError(MessageDecodingError::Kind::typeMismatch, description);
}

void dataCorrupted(const std::string& description)
{
    throw MessageDecodingError(MessageDecodingError::Kind::dataCorrupted, description);
}

QByteArray dump(const Json& json)
{
    // Our own values hold valid UTF-8 only; replacing keeps a stray byte from throwing here.
    const std::string text = json.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

Json parse(QByteArrayView bytes)
{
    auto value = json::parseWithNestingLimit(
            std::string_view(bytes.data(), static_cast<std::size_t>(bytes.size())), kMaxMessageDepth);
    // An empty result is the parser's only sign of failure here, so it must be turned into an
    // exception before the value is dereferenced.
    if (!value)
        dataCorrupted("The given data was not valid JSON.");
    return std::move(*value);
}

// The returned pointer points into `object`, so the caller must keep that value alive and
// unchanged while using it. The name is a copy.
std::pair<std::string, const Json*> singleCase(const Json& object,
        std::initializer_list<std::string_view> caseNames)
{
    if (!object.is_object())
        typeMismatch("Expected to decode a keyed object but found another value.");
    const Json* found = nullptr;
    std::string foundName;
    int count = 0;
    for (auto it = object.begin(); it != object.end(); ++it) {
        for (const std::string_view name : caseNames) {
            if (it.key() == name) {
                ++count;
                found = &it.value();
                foundName = it.key();
            }
        }
    }
    // With the cases "timeout" and "serverBusy", {"timeout":{},"x":1} counts 1 and passes, while
    // {} counts 0 and {"timeout":{},"serverBusy":{}} counts 2, and both fail. Past this check
    // `found` is set, because typeMismatch does not return.
    if (count != 1)
        typeMismatch(kInvalidKeyCount);
    if (!found->is_object())
        typeMismatch("Expected a keyed object under \"" + foundName + "\" but found another value.");
    return {foundName, found};
}

const Json& field(const Json& object, std::string_view key)
{
    // On a value that is not an object, find gives end(), so that too is reported as keyNotFound.
    const auto it = object.find(key);
    if (it == object.end()) {
        throw MessageDecodingError(MessageDecodingError::Kind::keyNotFound,
                "No value associated with key \"" + std::string(key) + "\".");
    }
    if (it->is_null()) {
        throw MessageDecodingError(MessageDecodingError::Kind::valueNotFound,
                "Expected a value for key \"" + std::string(key) + "\" but found null.");
    }
    return *it;
}

void rethrow(const json::DecodeError& error)
{
    using K = json::DecodeError::Kind;
    switch (error.kind()) {
    case K::missing:
        throw MessageDecodingError(MessageDecodingError::Kind::keyNotFound, error.what());
    case K::null:
        throw MessageDecodingError(MessageDecodingError::Kind::valueNotFound, error.what());
    case K::wrongType:
        typeMismatch(error.what());
    // Leaves the switch for dataCorrupted below, which also ends the function for the compiler: it
    // is declared noreturn.
    case K::badValue:
        break;
    }
    dataCorrupted(error.what());
}

// Throws the record decoder's own error type, which payload catches and rethrow turns into
// typeMismatch.
std::int64_t WholeNumber::decode(const Json& value)
{
    // is_number_integer is also true for unsigned values, so those are excluded here and get their
    // range check below.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(unsignedValue);
    } else if (value.is_number_float()) {
        const double number = value.get<double>();
        constexpr double kTwoPow63 = 9223372036854775808.0;
        // The upper bound is strict because 2^63 - 1 has no exact double: the nearest is 2^63,
        // which would overflow the cast. -2^63 is exact and fits.
        if (std::isfinite(number) && std::trunc(number) == number && number >= -kTwoPow63
                && number < kTwoPow63)
            return static_cast<std::int64_t>(number);
    }
    throw json::DecodeError(json::DecodeError::Kind::wrongType, "expected a 64-bit integer");
}

} // namespace ravix::messagejson
