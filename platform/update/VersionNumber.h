#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravix::platform {

// A release number: decimal numbers joined by dots, "1.2.10". Compared position by position as
// numbers; a position one side lacks counts as 0, so 1.2 == 1.2.0 < 1.2.1.
class VersionNumber
{
public:
    // Nullopt unless the whole text (surrounding blanks aside) is one or more dot-separated pieces of
    // digits, each fitting 64 bits: "", "beta", "1..3", "x1.3", "-1.2" and "1.2.0-rc1" are not releases.
    static std::optional<VersionNumber> parse(std::string_view text);

    const std::vector<std::uint64_t>& parts() const { return m_parts; }
    std::string toString() const;

    std::strong_ordering operator<=>(const VersionNumber& other) const;
    bool operator==(const VersionNumber& other) const { return std::is_eq(*this <=> other); }

private:
    std::vector<std::uint64_t> m_parts;
};

// True when `offered` names a newer release than `running`. A text that is not a release number is
// never newer, and a running version that is not one is never offered anything.
bool isNewerVersion(std::string_view offered, std::string_view running);

} // namespace ravix::platform
