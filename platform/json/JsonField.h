#pragma once

#include <optional>
#include <string_view>

// A record's field table: one Field per member, made by field() and its markers (see JsonRecord.h).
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

} // namespace ravix::json
