/*
 * Checks how decimal numbers are read from JSON number text, printed and ordered. A table of texts
 * goes through Decimal::parse, and the outcome is compared with the expected printed form or with
 * a refusal. A separate test compares parsed values with one another and with decimals built from
 * integers, so that spelling affects neither equality nor order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "platform/json/Decimal.h"

namespace ravix::test {
namespace {

// The name becomes part of the test's name through the generator lambda at the end of the table,
// so it has to be unique there and made of letters and digits.
struct DecimalCase
{
    const char* name;
    std::string text;
    std::optional<std::string> printed; // nullopt: refused
};

// GoogleTest finds this by argument-dependent lookup and reports a case by its name instead of
// dumping the object's bytes, so it has to stay in the namespace of DecimalCase.
void PrintTo(const DecimalCase& c, std::ostream* os)
{
    *os << c.name;
}

class DecimalParseTest : public testing::TestWithParam<DecimalCase>
{
};

// Leading zeros do not use up the digit limit: 65 sevens are refused, while 0.000 followed by 64
// sevens is read and printed in full.
TEST_P(DecimalParseTest, ParsesJsonNumbersExactly)
{
    const auto decimal = Decimal::parse(GetParam().text);
    // Ends the test on a mismatch, so printed is known to hold a value where it is dereferenced
    // below.
    ASSERT_EQ(decimal.has_value(), GetParam().printed.has_value());
    if (decimal) {
        EXPECT_EQ(decimal->toString(), *GetParam().printed);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Texts, DecimalParseTest, testing::Values(
    DecimalCase{"OneTenth",               "0.1",                      "0.1"},
    DecimalCase{"Price",                  "4.5",                      "4.5"},
    DecimalCase{"TrailingZerosDropped",   "4.50",                     "4.5"},
    DecimalCase{"Integer",                "9900",                     "9900"},
    DecimalCase{"Negative",               "-0.001",                   "-0.001"},
    DecimalCase{"NegativeZero",           "-0.0",                     "0"},
    DecimalCase{"Exponent",               "1.5e3",                    "1500"},
    DecimalCase{"NegativeExponent",       "25E-4",                    "0.0025"},
    DecimalCase{"PlusExponent",           "1e+2",                     "100"},
    DecimalCase{"BeyondDouble",           "12345678901234567890.123456789", "12345678901234567890.123456789"},
    DecimalCase{"BeyondInt64",            "99999999999999999999999",  "99999999999999999999999"},
    DecimalCase{"LeadingZeroRefused",     "01",                       std::nullopt},
    DecimalCase{"BareFractionRefused",    ".5",                       std::nullopt},
    DecimalCase{"TrailingPointRefused",   "5.",                       std::nullopt},
    DecimalCase{"PlusSignRefused",        "+1",                       std::nullopt},
    DecimalCase{"BlankRefused",           " 1",                       std::nullopt},
    DecimalCase{"EmptyRefused",           "",                         std::nullopt},
    DecimalCase{"BareExponentRefused",    "1e",                       std::nullopt},
    DecimalCase{"HugeExponentRefused",    "1e400",                    std::nullopt},
    DecimalCase{"LongExponentRefused",    "1e1000000000000000000000", std::nullopt},
    DecimalCase{"ExponentLeadingZeros",   "1e0000000000000000000001", "10"},
    DecimalCase{"ZeroWithHugeExponent",   "0e99999",                  "0"},
    DecimalCase{"TooManyDigitsRefused",   std::string(65, '7'),       std::nullopt},
    DecimalCase{"LeadingZerosDoNotCount", "0.000" + std::string(64, '7'), "0.000" + std::string(64, '7')}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(Decimal, ComparesByValueNotByText)
{
    // Dereferences without a check, so it is meant for texts that parse.
    const auto d = [](const char* text) { return *Decimal::parse(text); };
    EXPECT_EQ(d("4.50"), d("4.5"));
    EXPECT_EQ(d("1e2"), Decimal(100));
    EXPECT_EQ(d("-0"), Decimal(0));
    EXPECT_LT(d("0.1"), d("0.11"));
    EXPECT_LT(d("9.99"), d("10"));
    EXPECT_LT(d("-10"), d("-9.99"));
    EXPECT_LT(d("-0.5"), Decimal(0));
    EXPECT_LT(Decimal(0), d("0.0001"));
    EXPECT_GT(d("100"), d("99.999999"));
    // The magnitude 9223372036854775808 is one above INT64_MAX, so it cannot be had by negating
    // the value as an int64_t.
    EXPECT_EQ(Decimal(INT64_MIN).toString(), "-9223372036854775808");
}

} // namespace
} // namespace ravix::test
