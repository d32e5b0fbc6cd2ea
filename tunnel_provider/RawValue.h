#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace ravix {

// The case ↔ text table of an enumeration whose cases each have one fixed text (its raw value).
template <typename E, std::size_t N>
using RawValueTable = std::array<std::pair<E, std::string_view>, N>;

// The text of `value`; every case is in the table, so nothing is ever missing.
template <typename E, std::size_t N>
constexpr std::string_view rawValueIn(const RawValueTable<E, N>& table, E value)
{
    for (const auto& [candidate, text] : table) {
        if (candidate == value)
            return text;
    }
    return {};
}

// The case whose text is exactly `text` (case-sensitive, no trimming); nothing when none is.
template <typename E, std::size_t N>
constexpr std::optional<E> caseIn(const RawValueTable<E, N>& table, std::string_view text)
{
    for (const auto& [candidate, raw] : table) {
        if (raw == text)
            return candidate;
    }
    return std::nullopt;
}

} // namespace ravix
