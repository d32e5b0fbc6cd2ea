#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ravix {

// An exact base-10 number for money amounts: sign, significant digits and a power of ten.
// Parsed from and printed to JSON number text without binary floating point, so 0.1 stays 0.1.
// Values are kept normalised (no leading or trailing zero digits, no negative zero), so equal
// values have equal representations whatever text they came from ("4.50" == "4.5").
class Decimal
{
public:
    static constexpr std::size_t maxSignificantDigits = 64;
    static constexpr int maxExponent = 256; // of the normalised value, either sign

    Decimal() = default;
    Decimal(std::int64_t value); // NOLINT(google-explicit-constructor): integers are exact decimals

    // JSON number grammar only ("-0.5", "1e3"; no "+", no ".5", no blanks). Nothing when the text is not
    // a JSON number or the value does not fit the limits above.
    static std::optional<Decimal> parse(std::string_view text);

    // Plain notation, shortest exact form: "4.5", "-0.001", "1000000". Never an exponent.
    std::string toString() const;

    bool isZero() const { return m_digits.empty(); }
    bool isNegative() const { return m_negative; }

    friend bool operator==(const Decimal&, const Decimal&) = default;
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);

private:
    void normalise();

    bool m_negative = false;
    std::string m_digits; // significant digits, no leading or trailing '0'; empty for zero
    int m_exponent = 0;   // value = digits * 10^exponent
};

} // namespace ravix
