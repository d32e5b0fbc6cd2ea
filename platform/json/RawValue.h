#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace ravix {

// Enumerations whose cases have a fixed text ("raw value"). A table lists (case, text) pairs; lookups by text
// match exactly and case-sensitively, without trimming.
template <typename E, std::size_t N>
using RawValueTable = std::array<std::pair<E, std::string_view>, N>;

// The text of `value` in `table`; empty when the table does not list it.
template <typename Table, typename E>
constexpr std::string_view rawValueIn(const Table& table, E value)
{
    for (const auto& [candidate, text] : table) {
        if (candidate == value)
            return text;
    }
    return {};
}

// The case whose text is exactly `text`; nothing when none is.
template <typename Table>
constexpr auto caseIn(const Table& table, std::string_view text)
        -> std::optional<std::remove_cvref_t<decltype(std::begin(table)->first)>>
{
    for (const auto& [candidate, raw] : table) {
        if (raw == text)
            return candidate;
    }
    return std::nullopt;
}

// An enumeration's own raw values: it joins by specialising RawValues with a `table` of (case, text) pairs.
// JSON records read and write such an enumeration as its text.
template <class E>
struct RawValues;

// clang-format 14 breaks requires-expressions apart.
// clang-format off
template <class E>
concept RawValueEnum = std::is_enum_v<E> && requires { RawValues<E>::table; };
// clang-format on

template <RawValueEnum E>
constexpr std::string_view rawValue(E value)
{
    return rawValueIn(RawValues<E>::table, value);
}

template <RawValueEnum E>
constexpr std::optional<E> fromRawValue(std::string_view text)
{
    return caseIn(RawValues<E>::table, text);
}

} // namespace ravix
