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
    if (!value)
        dataCorrupted("The given data was not valid JSON.");
    return std::move(*value);
}

std::pair<std::string, const Json*> singleCase(const Json& object, std::initializer_list<std::string_view> caseNames)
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
    if (count != 1)
        typeMismatch(kInvalidKeyCount);
    if (!found->is_object())
        typeMismatch("Expected a keyed object under \"" + foundName + "\" but found another value.");
    return {foundName, found};
}

const Json& field(const Json& object, std::string_view key)
{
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

std::string stringField(const Json& object, std::string_view key)
{
    const Json& value = field(object, key);
    if (!value.is_string())
        typeMismatch("Expected a string for key \"" + std::string(key) + "\".");
    return value.get<std::string>();
}

std::int64_t int64Field(const Json& object, std::string_view key)
{
    const Json& value = field(object, key);
    const std::string mismatch = "Expected a 64-bit integer for key \"" + std::string(key) + "\".";
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            typeMismatch(mismatch);
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_float()) {
        // A number written with a fraction or an exponent counts only when it is a whole number
        // that fits: 2.0 and 1e3 read as 2 and 1000, 2.5 fails.
        const double number = value.get<double>();
        constexpr double kTwoPow63 = 9223372036854775808.0;
        if (std::isfinite(number) && std::trunc(number) == number && number >= -kTwoPow63 && number < kTwoPow63)
            return static_cast<std::int64_t>(number);
    }
    typeMismatch(mismatch);
}

const Json& objectField(const Json& object, std::string_view key)
{
    const Json& value = field(object, key);
    if (!value.is_object())
        typeMismatch("Expected a keyed object for key \"" + std::string(key) + "\".");
    return value;
}

} // namespace ravix::messagejson
