#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include "platform/json/JsonRecord.h"

// A request record's fields as JSON, from its table: what a body sends, or every value the record holds (for
// the address and header fields). For a log, a secret field's value shows "<redacted>" (empty text stays
// empty).
namespace ravix::requestFields {

enum class Which : bool {
    written, // the fields encode() writes, as it writes them
    every,   // every field that holds a value, local-only ones included
};

namespace detail {

inline bool isEmptyText(const json::Json& value)
{
    return value.is_string() && value.get_ref<const std::string&>().empty();
}

template <class R, class Member, class C>
void put(json::Json& object, const R& record, const json::Field<R, Member, C>& field, Which which,
        bool forLog)
{
    if (which == Which::written && !field.isWritten)
        return;
    const Member& member = record.*field.member;
    json::Json value;
    if constexpr (json::detail::IsOptional<Member>::value) {
        if (!member) {
            if (which == Which::written && field.isNullWritten)
                object[std::string(field.key)] = nullptr;
            return;
        }
        value = C::encode(*member);
    } else {
        value = C::encode(member);
    }
    if (forLog && field.isSecret && !isEmptyText(value))
        value = std::string(json::redactedText);
    object[std::string(field.key)] = std::move(value);
}

// The written field of `member`.
template <class R, class Member>
void putMember(json::Json& object, const R& record, Member R::*member, bool forLog)
{
    std::apply(
            [&](const auto&... field) {
                const auto putIfSame = [&](const auto& f) {
                    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f.member)>, Member R::*>) {
                        if (f.member == member)
                            put(object, record, f, Which::written, forLog);
                    }
                };
                (putIfSame(field), ...);
            },
            R::fields());
}

} // namespace detail

// The record's fields in table order.
template <json::TableRecord R>
json::Json encode(const R& record, Which which, bool forLog)
{
    json::Json object = json::Json::object();
    std::apply([&](const auto&... field) { (detail::put(object, record, field, which, forLog), ...); },
            R::fields());
    return object;
}

// The written fields of the record that `members` name, in that order.
template <json::TableRecord R, class... Members>
json::Json encodeInOrder(const R& record, bool forLog, Members R::*... members)
{
    json::Json object = json::Json::object();
    (detail::putMember(object, record, members, forLog), ...);
    return object;
}

} // namespace ravix::requestFields
