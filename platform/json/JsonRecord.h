#pragma once

#include <concepts>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/json/Json.h"
#include "platform/json/JsonCodecs.h"
#include "platform/json/JsonField.h"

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
// - value types: std::string (JSON string), bool (true/false only), std::int64_t (JSON integer within
//   64 bits), Decimal (any JSON number, exactly), std::vector<T> (JSON array), raw-value enumerations (their
//   text), QUuid (text), QByteArray (Base64 text), Json (any value, kept as it is) and other records; a type
//   of another layer joins by specialising Codec (IntegerEnumCodec for enumerations written as numbers);
//   ListCodec reads a list with another element codec or a size limit.
// A record may add `static R fromJson(const Json&)` and/or `Json toJson() const` where a rule of its own
// applies; decodeFields() and encodeFields() give it the table's work to build on.
// The field and its markers are in JsonField.h, the value codecs in JsonCodecs.h; this header is the record
// machinery and includes both.
namespace ravix::json {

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

// The JSON member name of `member` in R's table. Where a constant is needed, a member the table does not
// name fails to compile.
template <TableRecord R, class Member>
constexpr std::string_view keyOf(Member R::*member)
{
    std::string_view key;
    std::apply(
            [&](const auto&... field) {
                const auto check = [&](const auto& f) {
                    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f.member)>, Member R::*>) {
                        if (f.member == member)
                            key = f.key;
                    }
                };
                (check(field), ...);
            },
            R::fields());
    if (key.empty())
        throw std::logic_error("the record's table does not name the member");
    return key;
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
