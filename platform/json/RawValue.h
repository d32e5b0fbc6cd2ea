#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace ravix {

// Enumerations whose cases have a fixed text ("raw value"). An enumeration joins by specialising RawValues
// with a `table` of (case, text) pairs; construction from text then matches exactly and case-sensitively.
template <class E>
struct RawValues;

template <class E>
concept RawValueEnum = std::is_enum_v<E> && requires { RawValues<E>::table; };

template <RawValueEnum E>
constexpr std::string_view rawValue(E value)
{
    for (const auto& [candidate, text] : RawValues<E>::table) {
        if (candidate == value)
            return text;
    }
    return {};
}

template <RawValueEnum E>
constexpr std::optional<E> fromRawValue(std::string_view text)
{
    for (const auto& [candidate, candidateText] : RawValues<E>::table) {
        if (candidateText == text)
            return candidate;
    }
    return std::nullopt;
}

} // namespace ravix
