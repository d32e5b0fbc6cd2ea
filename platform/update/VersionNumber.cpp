/*
 * Parses dotted release numbers into a list of integers, writes them back as text and orders them
 * position by position. The comparison helper parses both of its texts first and compares only
 * when both succeeded.
 */
#include "platform/update/VersionNumber.h"

#include <algorithm>
#include <charconv>

namespace ravix::platform {

namespace {

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    // Cannot underflow: a first non-blank character exists here, so the search for the last one
    // finds at least that.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

std::optional<VersionNumber> VersionNumber::parse(std::string_view text)
{
    text = trimmed(text);
    if (text.empty())
        return std::nullopt;
    VersionNumber version;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view piece =
                text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        // The empty check catches stray dots: for "1.2." the last round starts at the end of the
        // text and gets an empty piece, which all_of alone would accept.
        if (piece.empty()
                || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (error != std::errc() || end != piece.data() + piece.size())
            return std::nullopt; // too large
        version.m_parts.push_back(value);
        if (dot == std::string_view::npos)
            return version;
        start = dot + 1;
    }
}

std::string VersionNumber::toString() const
{
    std::string out;
    for (std::size_t i = 0; i < m_parts.size(); ++i) {
        if (i > 0)
            out += '.';
        out += std::to_string(m_parts[i]);
    }
    return out;
}

std::strong_ordering VersionNumber::operator<=>(const VersionNumber& other) const
{
    const std::size_t length = std::max(m_parts.size(), other.m_parts.size());
    for (std::size_t i = 0; i < length; ++i) {
        // Padding the shorter side with zeros: 1.2 against 1.2.1 ties on 1 and 2, then 0 against 1
        // makes it the older.
        const std::uint64_t mine = i < m_parts.size() ? m_parts[i] : 0;
        const std::uint64_t theirs = i < other.m_parts.size() ? other.m_parts[i] : 0;
        if (const auto order = mine <=> theirs; std::is_neq(order))
            return order;
    }
    return std::strong_ordering::equal;
}

bool isNewerVersion(std::string_view offered, std::string_view running)
{
    const auto offeredVersion = VersionNumber::parse(offered);
    const auto runningVersion = VersionNumber::parse(running);
    // The parse results are tested before they are dereferenced; equal versions give false.
    return offeredVersion && runningVersion && *offeredVersion > *runningVersion;
}

} // namespace ravix::platform
