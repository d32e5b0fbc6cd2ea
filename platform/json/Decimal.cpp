/*
 * Converts between text, 64-bit integers and an exact decimal held as a sign, a digit string and a
 * power of ten. The integer constructor and parse() both strip zeros from the two ends of the
 * digits and move the trailing ones into the exponent. The rest depends on that form: zero is
 * recognised by its empty digit string, and the ordering can compare digit strings from the left
 * without rescaling them. The limits on digits and exponent are checked in parse() alone.
 */
#include "platform/json/Decimal.h"

#include <algorithm>
#include <cstdlib>

namespace ravix {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Exponent texts longer than this are out of range whatever the digits.
constexpr std::size_t maxExponentTextLength = 9;

} // namespace

Decimal::Decimal(std::int64_t value)
    : m_negative(value < 0)
{
    // Through the unsigned magnitude, so INT64_MIN has no overflow.
    std::uint64_t magnitude =
            value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
    m_digits = std::to_string(magnitude);
    // 2500 ends as digits 25 with exponent 2, and 0 as the empty digit string.
    normalise();
}

std::optional<Decimal> Decimal::parse(std::string_view text)
{
    std::size_t pos = 0;
    Decimal result;
    if (pos < text.size() && text[pos] == '-') {
        result.m_negative = true;
        ++pos;
    }
    const std::size_t integerStart = pos;
    while (pos < text.size() && isDigit(text[pos]))
        ++pos;
    const std::string_view integerPart = text.substr(integerStart, pos - integerStart);
    // A single 0 may stand before the point, but 007 fails, and so do "-" and ".5", which have no
    // integer digits.
    if (integerPart.empty() || (integerPart.size() > 1 && integerPart.front() == '0'))
        return std::nullopt;

    std::string_view fractionPart;
    if (pos < text.size() && text[pos] == '.') {
        const std::size_t fractionStart = ++pos;
        while (pos < text.size() && isDigit(text[pos]))
            ++pos;
        fractionPart = text.substr(fractionStart, pos - fractionStart);
        if (fractionPart.empty())
            return std::nullopt;
    }

    long long exponent = 0;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        bool negativeExponent = false;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
            negativeExponent = text[pos++] == '-';
        const std::size_t exponentStart = pos;
        while (pos < text.size() && isDigit(text[pos]))
            ++pos;
        std::string_view exponentText = text.substr(exponentStart, pos - exponentStart);
        if (exponentText.empty())
            return std::nullopt;
        // Stripped before the length check, so that 1e0000000002 still reads as 1e2.
        while (exponentText.size() > 1 && exponentText.front() == '0')
            exponentText.remove_prefix(1);
        if (exponentText.size() > maxExponentTextLength)
            return std::nullopt;
        // At most nine digits are left here, so the conversion cannot overflow.
        exponent = std::strtoll(std::string(exponentText).c_str(), nullptr, 10);
        if (negativeExponent)
            exponent = -exponent;
    }
    if (pos != text.size())
        return std::nullopt;

    result.m_digits.assign(integerPart);
    result.m_digits.append(fractionPart);
    // Joining the two parts moves the point to the right end, which the exponent has to make up
    // for: 12.50 becomes 1250 with exponent -2, and after the trimming below 125 with exponent -1.
    exponent -= static_cast<long long>(fractionPart.size());
    // Leading zeros do not count against the limits; trailing ones move into the exponent.
    const auto firstNonZero = result.m_digits.find_first_not_of('0');
    // A fresh value drops the sign and the exponent, so "-0.0e5" equals 0.
    if (firstNonZero == std::string::npos)
        return Decimal{};
    result.m_digits.erase(0, firstNonZero);
    const auto lastNonZero = result.m_digits.find_last_not_of('0');
    exponent += static_cast<long long>(result.m_digits.size() - lastNonZero - 1);
    result.m_digits.erase(lastNonZero + 1);
    // Tested on the trimmed form and while the exponent is still a long long, so the narrowing to
    // int below loses nothing.
    if (result.m_digits.size() > maxSignificantDigits || exponent > maxExponent || exponent < -maxExponent)
        return std::nullopt;
    result.m_exponent = static_cast<int>(exponent);
    return result;
}

// Expects m_exponent to belong to the current digits, because the count of removed trailing zeros
// is added to it.
void Decimal::normalise()
{
    const auto firstNonZero = m_digits.find_first_not_of('0');
    if (firstNonZero == std::string::npos) {
        *this = Decimal{};
        return;
    }
    m_digits.erase(0, firstNonZero);
    const auto lastNonZero = m_digits.find_last_not_of('0');
    m_exponent += static_cast<int>(m_digits.size() - lastNonZero - 1);
    m_digits.erase(lastNonZero + 1);
}

std::string Decimal::toString() const
{
    if (isZero())
        return "0";
    std::string text = m_negative ? "-" : "";
    if (m_exponent >= 0) {
        text += m_digits;
        text.append(static_cast<std::size_t>(m_exponent), '0');
        return text;
    }
    // The last fractionLength digits go behind the point: 125 with exponent -1 gives 12.5. With
    // too few digits, zeros fill the gap: 5 with exponent -3 gives 0.005.
    const auto fractionLength = static_cast<std::size_t>(-m_exponent);
    if (m_digits.size() > fractionLength) {
        text += m_digits.substr(0, m_digits.size() - fractionLength);
        text += '.';
        text += m_digits.substr(m_digits.size() - fractionLength);
    } else {
        text += "0.";
        text.append(fractionLength - m_digits.size(), '0');
        text += m_digits;
    }
    return text;
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b)
{
    if (a.m_negative != b.m_negative)
        return a.m_negative ? std::strong_ordering::less : std::strong_ordering::greater;
    // Zero has no leading digit, so the position test below would misplace it: its sum is 0, while
    // that of 0.05 is -1.
    if (a.isZero() || b.isZero()) {
        if (a.isZero() && b.isZero())
            return std::strong_ordering::equal;
        // Zero is never negative, so the other one is positive here.
        return a.isZero() ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    // Compare magnitudes: first by the position of the leading digit, then digit by digit.
    std::strong_ordering magnitude = std::strong_ordering::equal;
    // The number of digits before the point: 3 for 123, 1 for 9.5, -1 for 0.05. As the first digit
    // is not zero, the larger sum has the larger magnitude.
    const long long leadA = static_cast<long long>(a.m_digits.size()) + a.m_exponent;
    const long long leadB = static_cast<long long>(b.m_digits.size()) + b.m_exponent;
    if (leadA != leadB) {
        magnitude = leadA <=> leadB;
    } else {
        const std::size_t length = std::max(a.m_digits.size(), b.m_digits.size());
        for (std::size_t i = 0; i < length && magnitude == std::strong_ordering::equal; ++i) {
            const char da = i < a.m_digits.size() ? a.m_digits[i] : '0';
            const char db = i < b.m_digits.size() ? b.m_digits[i] : '0';
            magnitude = da <=> db;
        }
    }
    if (a.m_negative)
        // NOLINTNEXTLINE(modernize-use-nullptr): an ordering compares with the literal 0
        return 0 <=> magnitude; // reversed for negative values
    return magnitude;
}

} // namespace ravix
