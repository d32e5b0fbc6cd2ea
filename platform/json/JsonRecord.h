#pragma once

#include <QByteArray>
#include <QUuid>

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/json/Decimal.h"
#include "platform/json/Json.h"
#include "platform/json/RawValue.h"

// Declarative JSON records. A record is a plain struct that lists its fields once, in a static fields()
// table:
//
//     struct AccountModel
//     {
//         std::optional<std::string> memberID;
//         std::optional<std::int64_t> point;
//         static constexpr std::string_view recordName = "AccountModel";
//         static constexpr auto fields()
//         {
//             return std::tuple{json::field("memberID", "mberId", &AccountModel::memberID),
//                               json::field("point", "point", &AccountModel::point)};
//         }
//     };
//
// The table gives the rules of reading (decode), writing (encode) and the one-line rendering for logs
// (describe):
// - a std::optional member is optional: a missing member or JSON null leaves it empty; any other member is
//   required: missing or null fails the record;
// - a present member of the wrong JSON type fails the whole record, and with it every record that holds it
//   (a list element fails the list);
// - members the table does not name are ignored; keys match exactly and case-sensitively;
// - encoding writes required fields always and optional fields only when they hold a value (or as null, where
//   the field says nullWhenEmpty()), in table order;
// - a field marked emptyWhenAbsent() reads a missing member or null as the empty value;
// - a field marked nullRefused() fails on JSON null, also where a missing member is allowed;
// - a field marked mustBeListed() fails on a missing member, also where null is allowed;
// - value types: std::string (JSON string), bool (true/false only), std::int64_t (JSON integer within 64
// bits),
//   Decimal (any JSON number, exactly), std::vector<T> (JSON array), raw-value enumerations (their text),
//   QUuid (text), QByteArray (Base64 text), Json (any value, kept as it is) and other records; a type of
//   another layer joins by specialising Codec (IntegerEnumCodec for enumerations written as numbers);
//   ListCodec reads a list with another element codec or a size limit.
// A record may add `static R fromJson(const Json&)` and/or `Json toJson() const` where a rule of its own
// applies; decodeFields() and encodeFields() give it the table's work to build on.
namespace ravix::json {

template <class T>
struct Codec;

namespace detail {
template <class T>
struct ValueOf
{
    using type = T;
};
template <class T>
struct ValueOf<std::optional<T>>
{
    using type = T;
};
} // namespace detail

// One field of a record's table. ValueCodec reads and writes the value (of an optional, the value inside):
// Codec<T> unless the field says codedBy<C>().
template <class Record, class Member, class ValueCodec = Codec<typename detail::ValueOf<Member>::type>>
struct Field
{
    std::string_view name; // the record's field name, shown by describe()
    std::string_view key;  // the JSON member name
    Member Record::*member;
    std::string_view fallbackKey{}; // read only when `key` is missing or null; never written
    bool isSecret = false;          // describe() hides the value
    bool isRead = true;             // decode() fills it
    bool isWritten = true;          // encode() writes it
    bool isNullWritten = false;     // an empty optional is written as JSON null instead of left out
    bool isEmptyWhenAbsent = false; // a missing or null member reads as the empty value instead of failing
    bool isNullRefused = false;     // JSON null fails even where a missing member reads as empty
    bool isListingRequired = false; // a missing member fails even where null reads as empty

    // Also read under `key` when the first key gives nothing ("Authorization", then "authorization").
    constexpr Field orKey(std::string_view key) const
    {
        Field copy = *this;
        copy.fallbackKey = key;
        return copy;
    }
    // Never shown by describe(): tokens, passwords, keys.
    constexpr Field secret() const
    {
        Field copy = *this;
        copy.isSecret = true;
        return copy;
    }
    // Written but never read: a local identity that the JSON form carries out only.
    constexpr Field writeOnly() const
    {
        Field copy = *this;
        copy.isRead = false;
        return copy;
    }
    // An empty optional is written as JSON null: formats that always list the member.
    constexpr Field nullWhenEmpty() const
    {
        Field copy = *this;
        copy.isNullWritten = true;
        return copy;
    }
    // A missing or null member reads as the empty value (an empty list): formats that may leave it out.
    constexpr Field emptyWhenAbsent() const
    {
        Field copy = *this;
        copy.isEmptyWhenAbsent = true;
        return copy;
    }
    // JSON null fails: formats that may leave the member out but never send null in its place.
    constexpr Field nullRefused() const
    {
        Field copy = *this;
        copy.isNullRefused = true;
        return copy;
    }
    // A missing member fails: formats that always list the member, null where it has no value.
    constexpr Field mustBeListed() const
    {
        Field copy = *this;
        copy.isListingRequired = true;
        return copy;
    }
    // Read and written by codec C instead of the value type's own: a rule of the one format.
    template <class C>
    constexpr Field<Record, Member, C> codedBy() const
    {
        return {name, key, member, fallbackKey, isSecret, isRead, isWritten, isNullWritten, isEmptyWhenAbsent,
                isNullRefused, isListingRequired};
    }
    // Neither read nor written; shown by describe() only.
    constexpr Field localOnly() const
    {
        Field copy = *this;
        copy.isRead = false;
        copy.isWritten = false;
        return copy;
    }
};

// What logs show in place of a secret's value.
inline constexpr std::string_view redactedText = "<redacted>";

template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view name, std::string_view key, Member Record::*member)
{
    return Field<Record, Member>{name, key, member};
}

// clang-format 14 breaks requires-expressions apart.
// clang-format off
template <class T>
concept TableRecord = requires {
    T::fields();
    T::recordName;
};
// clang-format on

namespace detail {

template <class T>
struct IsOptional : std::false_type
{
};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type
{
};

// clang-format off
template <class T>
concept CustomDecoding = requires(const Json& value) {
    { T::fromJson(value) } -> std::same_as<T>;
};
// clang-format on

// clang-format off
template <class T>
concept CustomEncoding = requires(const T& record) {
    { record.toJson() } -> std::same_as<Json>;
};
// clang-format on

inline const char* typeName(const Json& value)
{
    if (isExactDecimal(value))
        return "number";
    return value.type_name();
}

// The member under `key`, or nullptr when it is missing or JSON null.
inline const Json* member(const Json& object, std::string_view key, bool& wasNull)
{
    const auto found = object.find(std::string(key));
    if (found == object.end())
        return nullptr;
    if (found->is_null()) {
        wasNull = true;
        return nullptr;
    }
    return &*found;
}

std::string quoted(std::string_view text); // Swift-style literal: "a\"b\n"

template <class C>
auto tryDecodeWith(const Json& value) -> std::optional<decltype(C::decode(value))>
{
    try {
        return C::decode(value);
    } catch (const DecodeError&) {
        return std::nullopt; // a lenient read leaves the field empty
    }
}

template <class Record, class Member, class C>
void decodeField(const Json& object, Record& record, const Field<Record, Member, C>& field,
        bool lenient = false)
{
    if (!field.isRead)
        return;
    bool wasNull = false;
    std::string_view usedKey = field.key;
    const Json* value = member(object, field.key, wasNull);
    if (value == nullptr && !field.fallbackKey.empty()) {
        usedKey = field.fallbackKey;
        value = member(object, field.fallbackKey, wasNull);
    }
    try {
        if (value == nullptr && wasNull && field.isNullRefused)
            throw DecodeError(DecodeError::Kind::null, "null where a value is required");
        if (value == nullptr && !wasNull && field.isListingRequired)
            throw DecodeError(DecodeError::Kind::missing, "missing");
        if constexpr (IsOptional<Member>::value) {
            if (value == nullptr)
                record.*field.member = std::nullopt;
            else if (lenient)
                record.*field.member = tryDecodeWith<C>(*value);
            else
                record.*field.member = C::decode(*value);
        } else {
            if (value == nullptr && field.isEmptyWhenAbsent)
                record.*field.member = Member{};
            else if (value == nullptr)
                throw wasNull ? DecodeError(DecodeError::Kind::null, "null where a value is required")
                              : DecodeError(DecodeError::Kind::missing, "missing");
            else
                record.*field.member = C::decode(*value);
        }
    } catch (const DecodeError& error) {
        throw error.insideMember(usedKey);
    }
}

template <class Record, class Member, class C>
void encodeField(Json& object, const Record& record, const Field<Record, Member, C>& field)
{
    if (!field.isWritten)
        return;
    const Member& value = record.*field.member;
    if constexpr (IsOptional<Member>::value) {
        if (value)
            object[std::string(field.key)] = C::encode(*value);
        else if (field.isNullWritten)
            object[std::string(field.key)] = nullptr;
    } else {
        object[std::string(field.key)] = C::encode(value);
    }
}

// The rendering of a secret: a fixed mask for any non-empty value, so neither the value nor its length
// leaks; an empty text stays visibly empty.
template <class T>
std::string describeSecret(const T& value)
{
    if constexpr (std::is_same_v<T, std::string>) {
        if (value.empty())
            return Codec<T>::describe(value);
    }
    return std::string(redactedText);
}

template <class Record, class Member, class C>
void describeField(std::string& out, const Record& record, const Field<Record, Member, C>& field)
{
    out += field.name;
    out += ": ";
    const Member& value = record.*field.member;
    if constexpr (IsOptional<Member>::value) {
        if (!value) {
            out += "nil";
            return;
        }
        out += "Optional(";
        out += field.isSecret ? describeSecret(*value) : C::describe(*value);
        out += ')';
    } else {
        out += field.isSecret ? describeSecret(value) : C::describe(value);
    }
}

} // namespace detail

// Reads the record's table from a JSON object into `record`, in table order, ignoring any fromJson() of the
// record. When a field fails, the fields before it keep what they read: an envelope's refusal can still
// name the request it answers.
template <TableRecord R>
void decodeFieldsInto(const Json& value, R& record)
{
    if (!value.is_object())
        throw DecodeError(DecodeError::Kind::wrongType,
                std::string("expected an object, found ") + detail::typeName(value));
    std::apply([&](const auto&... field) { (detail::decodeField(value, record, field), ...); }, R::fields());
}

// Reads the record's table from a JSON object, ignoring any fromJson() of the record.
template <TableRecord R>
R decodeFields(const Json& value)
{
    R record{};
    decodeFieldsInto(value, record);
    return record;
}

// Reads the record's table field by field: an optional field whose value does not read is left empty instead
// of failing the record (formats that take each entry on its own); required fields still fail.
template <TableRecord R>
R decodeAvailableFields(const Json& value)
{
    if (!value.is_object())
        throw DecodeError(DecodeError::Kind::wrongType,
                std::string("expected an object, found ") + detail::typeName(value));
    R record{};
    std::apply([&](const auto&... field) { (detail::decodeField(value, record, field, true), ...); },
            R::fields());
    return record;
}

// The member names a record's table reads, fallback keys included, in table order.
template <TableRecord R>
std::vector<std::string_view> readKeys()
{
    std::vector<std::string_view> keys;
    std::apply(
            [&](const auto&... field) {
                const auto add = [&](const auto& f) {
                    if (!f.isRead)
                        return;
                    keys.push_back(f.key);
                    if (!f.fallbackKey.empty())
                        keys.push_back(f.fallbackKey);
                };
                (add(field), ...);
            },
            R::fields());
    return keys;
}

// Whether R's table marks `member` secret.
template <TableRecord R, class Member>
constexpr bool isSecretMember(Member R::*member)
{
    bool secret = false;
    std::apply(
            [&](const auto&... field) {
                const auto check = [&](const auto& f) {
                    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f.member)>, Member R::*>)
                        secret = secret || (f.isSecret && f.member == member);
                };
                (check(field), ...);
            },
            R::fields());
    return secret;
}

// The member names of the fields the records' tables mark secret, fallback keys included.
template <TableRecord... Rs>
std::vector<std::string_view> secretKeys()
{
    std::vector<std::string_view> keys;
    const auto addRecord = [&](auto fields) {
        std::apply(
                [&](const auto&... field) {
                    const auto add = [&](const auto& f) {
                        if (!f.isSecret)
                            return;
                        keys.push_back(f.key);
                        if (!f.fallbackKey.empty())
                            keys.push_back(f.fallbackKey);
                    };
                    (add(field), ...);
                },
                fields);
    };
    (addRecord(Rs::fields()), ...);
    return keys;
}

// Writes the record's table as a JSON object, ignoring any toJson() of the record.
template <TableRecord R>
Json encodeFields(const R& record)
{
    Json object = Json::object();
    std::apply([&](const auto&... field) { (detail::encodeField(object, record, field), ...); }, R::fields());
    return object;
}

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

template <TableRecord R>
struct Codec<R>
{
    static R decode(const Json& value)
    {
        if constexpr (detail::CustomDecoding<R>)
            return R::fromJson(value);
        else
            return decodeFields<R>(value);
    }
    static Json encode(const R& record)
    {
        if constexpr (detail::CustomEncoding<R>)
            return record.toJson();
        else
            return encodeFields(record);
    }
    static std::string describe(const R& record)
    {
        std::string out(R::recordName);
        out += '(';
        bool first = true;
        std::apply(
                [&](const auto&... field) {
                    ((out += first ? "" : ", ", first = false, detail::describeField(out, record, field)),
                            ...);
                },
                R::fields());
        return out + ')';
    }
};

// Reads a value; throws DecodeError.
template <class T>
T decode(const Json& value)
{
    return Codec<T>::decode(value);
}

// Reads a value; nothing when it does not decode.
template <class T>
std::optional<T> tryDecode(const Json& value)
{
    try {
        return Codec<T>::decode(value);
    } catch (const DecodeError&) {
        return std::nullopt; // the caller treats an unreadable value as absent
    }
}

// Reads a value from JSON text (see parse()); throws DecodeError, also when the text is not JSON.
template <class T>
T decodeText(std::string_view text)
{
    const auto document = parse(text);
    if (!document)
        throw DecodeError("the data is not valid JSON");
    return Codec<T>::decode(*document);
}

// Reads a value from JSON text; nothing when the text is not JSON or the value does not decode.
template <class T>
std::optional<T> tryDecodeText(std::string_view text)
{
    const auto document = parse(text);
    if (!document)
        return std::nullopt;
    return tryDecode<T>(*document);
}

template <class T>
Json encode(const T& value)
{
    return Codec<T>::encode(value);
}

// Compact JSON text of the value (see serialize()).
template <class T>
std::string encodeText(const T& value)
{
    return serialize(Codec<T>::encode(value));
}

// One-line rendering for logs: "AccountModel(memberID: Optional("a"), point: nil)". Secret fields show
// "<redacted>" in place of a non-empty value.
template <class T>
std::string describe(const T& value)
{
    return Codec<T>::describe(value);
}

// The rendering of the value, or nil when there is none.
template <class T>
std::string describe(const std::optional<T>& value)
{
    return value ? Codec<T>::describe(*value) : std::string("nil");
}

} // namespace ravix::json
