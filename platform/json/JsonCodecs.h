#pragma once

#include <QByteArray>
#include <QUuid>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/Decimal.h"
#include "platform/json/Json.h"
#include "platform/json/JsonField.h"
#include "platform/json/RawValue.h"

// The codecs of the values a field holds: text, Booleans, integers, decimals, lists, raw-value enumerations,
// UUIDs, Base64 data and JSON kept as it is (records: JsonRecord.h).
namespace ravix::json {

namespace detail {

inline const char* typeName(const Json& value)
{
    if (isExactDecimal(value))
        return "number";
    return value.type_name();
}

std::string quoted(std::string_view text); // Swift-style literal: "a\"b\n"

} // namespace detail

template <>
struct Codec<std::string>
{
    static std::string decode(const Json& value)
    {
        if (!value.is_string())
            throw DecodeError(DecodeError::Kind::wrongType,
                    std::string("expected a string, found ") + detail::typeName(value));
        return value.get<std::string>();
    }
    static Json encode(const std::string& value) { return value; }
    static std::string describe(const std::string& value) { return detail::quoted(value); }
};

template <>
struct Codec<bool>
{
    static bool decode(const Json& value)
    {
        if (!value.is_boolean())
            throw DecodeError(DecodeError::Kind::wrongType,
                    std::string("expected a boolean, found ") + detail::typeName(value));
        return value.get<bool>();
    }
    static Json encode(bool value) { return value; }
    static std::string describe(bool value) { return value ? "true" : "false"; }
};

template <>
struct Codec<std::int64_t>
{
    static std::int64_t decode(const Json& value)
    {
        if (!value.is_number_integer())
            throw DecodeError(DecodeError::Kind::wrongType,
                    std::string("expected an integer, found ") + detail::typeName(value));
        if (value.is_number_unsigned()
                && value.get<std::uint64_t>()
                        > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw DecodeError(DecodeError::Kind::wrongType, "integer out of range");
        return value.get<std::int64_t>();
    }
    static Json encode(std::int64_t value) { return value; }
    static std::string describe(std::int64_t value) { return std::to_string(value); }
};

template <>
struct Codec<Decimal>
{
    static Decimal decode(const Json& value)
    {
        if (!isNumber(value))
            throw DecodeError(DecodeError::Kind::wrongType,
                    std::string("expected a number, found ") + detail::typeName(value));
        auto decimal = toDecimal(value);
        if (!decimal)
            throw DecodeError(DecodeError::Kind::wrongType, "number not held exactly");
        return *decimal;
    }
    static Json encode(const Decimal& value) { return decimalValue(value); }
    static std::string describe(const Decimal& value) { return value.toString(); }
};

// A JSON array of values that C reads and writes; more than maxSize elements fail.
template <class T, class C = Codec<T>, std::size_t maxSize = std::numeric_limits<std::size_t>::max()>
struct ListCodec
{
    static std::vector<T> decode(const Json& value)
    {
        if (!value.is_array())
            throw DecodeError(DecodeError::Kind::wrongType,
                    std::string("expected an array, found ") + detail::typeName(value));
        if (value.size() > maxSize)
            throw DecodeError("more than " + std::to_string(maxSize) + " elements");
        std::vector<T> result;
        result.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            try {
                result.push_back(C::decode(value[i]));
            } catch (const DecodeError& error) {
                throw error.insideElement(i);
            }
        }
        return result;
    }
    static Json encode(const std::vector<T>& value)
    {
        Json array = Json::array();
        for (const auto& element : value)
            array.push_back(C::encode(element));
        return array;
    }
    static std::string describe(const std::vector<T>& value)
    {
        std::string out = "[";
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i > 0)
                out += ", ";
            out += C::describe(value[i]);
        }
        return out + "]";
    }
};

template <class T>
struct Codec<std::vector<T>> : ListCodec<T>
{
};

// The values a JSON value holds, each read by C: an array's elements, an object's member values in order, or
// any other value as the one value it is. For readers that have always taken any of these.
template <class T, class C = Codec<T>>
struct ContainedValuesCodec : ListCodec<T, C>
{
    static std::vector<T> decode(const Json& value)
    {
        std::vector<T> result;
        std::size_t index = 0;
        for (const Json& element : value) {
            try {
                result.push_back(C::decode(element));
            } catch (const DecodeError& error) {
                throw error.insideElement(index);
            }
            ++index;
        }
        return result;
    }
};

template <RawValueEnum E>
struct Codec<E>
{
    static E decode(const Json& value)
    {
        const std::string text = Codec<std::string>::decode(value);
        auto result = fromRawValue<E>(text);
        if (!result)
            throw DecodeError("unknown value"); // the text itself may be anything; not repeated
        return *result;
    }
    static Json encode(E value) { return std::string(rawValue(value)); }
    static std::string describe(E value) { return std::string(rawValue(value)); }
};

template <>
struct Codec<QUuid>
{
    static QUuid decode(const Json& value)
    {
        const std::string text = Codec<std::string>::decode(value);
        const QUuid uuid =
                QUuid::fromString(QAnyStringView(QByteArrayView(text.data(), qsizetype(text.size()))));
        if (uuid.isNull())
            throw DecodeError("expected a UUID");
        return uuid;
    }
    static Json encode(const QUuid& value) { return describe(value); }
    static std::string describe(const QUuid& value)
    {
        return value.toString(QUuid::WithoutBraces).toUpper().toStdString();
    }
};

template <>
struct Codec<QByteArray>
{
    static QByteArray decode(const Json& value)
    {
        const std::string text = Codec<std::string>::decode(value);
        auto result = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                QByteArray::AbortOnBase64DecodingErrors);
        if (!result)
            throw DecodeError("expected Base64 text");
        return *result;
    }
    static Json encode(const QByteArray& value) { return value.toBase64().toStdString(); }
    static std::string describe(const QByteArray& value) { return std::to_string(value.size()) + " bytes"; }
};

// A JSON value kept as it is: a member whose content another layer reads.
template <>
struct Codec<Json>
{
    static Json decode(const Json& value) { return value; }
    static Json encode(const Json& value) { return value; }
    static std::string describe(const Json& value) { return serialize(value); }
};

// A value as the JSON library itself converts it (get<T>()): an int from a number of any kind (a fraction cut
// off) or from a Boolean. For readers that have always taken what the library takes.
template <class T>
struct LibraryConversion
{
    static T decode(const Json& value)
    {
        try {
            return value.get<T>();
        } catch (const nlohmann::json::exception&) {
            throw DecodeError(DecodeError::Kind::wrongType,
                    std::string("not convertible, found ") + detail::typeName(value));
        }
    }
    static Json encode(const T& value) { return value; }
    static std::string describe(const T& value) { return serialize(value); }
};

// An enumeration written as its integer value; values outside [low, high] are refused.
template <class E, std::int64_t low, std::int64_t high>
struct IntegerEnumCodec
{
    static E decode(const Json& value)
    {
        const std::int64_t number = Codec<std::int64_t>::decode(value);
        if (number < low || number > high)
            throw DecodeError("value out of range");
        return static_cast<E>(number);
    }
    static Json encode(E value) { return static_cast<std::int64_t>(value); }
    static std::string describe(E value) { return std::to_string(static_cast<std::int64_t>(value)); }
};

} // namespace ravix::json
