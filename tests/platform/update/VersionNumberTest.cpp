/*
 * Checks how version texts are compared and written back. A table runs isNewerVersion over pairs
 * of texts, and a last test looks at the parsed parts and canonical text directly. Comparison goes
 * position by position as numbers, and a text that does not parse, on either side, yields no
 * update.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/update/VersionNumber.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

struct ComparisonCase
{
    const char* name;
    const char* offered;
    // The installed version. When it cannot be read, as with "" or "dev", not even 9.9 counts as
    // newer.
    const char* running;
    bool newer;
};

// Adds both versions to the case name in failure output. Blanks and line breaks in them are
// printed as they are.
void PrintTo(const ComparisonCase& c, std::ostream* os)
{
    *os << c.name << " (" << c.offered << " against " << c.running << ")";
}

class VersionComparisonTest : public testing::TestWithParam<ComparisonCase>
{
};

TEST_P(VersionComparisonTest, DecidesWhetherAnUpdateIsOffered)
{
    // The false rows hold two kinds of answer: readable but not newer, and unreadable. "x1.3" must
    // be refused whole, because dropping its bad piece would leave 3, which beats 1.2. The largest
    // readable piece is 2^64 - 1; one more must be refused, not wrapped to 0.
    EXPECT_EQ(isNewerVersion(GetParam().offered, GetParam().running), GetParam().newer);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, VersionComparisonTest, testing::Values(
    ComparisonCase{"NumbersNotTexts",           "1.2.10",  "1.2.9",   true},
    ComparisonCase{"SecondPositionWins",        "1.3",     "1.2.9",   true},
    ComparisonCase{"FirstPositionNumeric",      "2.0",     "10.0",    false},
    ComparisonCase{"ExtraPositionCounts",       "1.2.1",   "1.2",     true},
    ComparisonCase{"MissingPositionIsZero",     "1.2",     "1.2.1",   false},
    ComparisonCase{"TrailingZeroIsEqual",       "1.2.0",   "1.2",     false},
    ComparisonCase{"LongerEqualIsEqual",        "1.2",     "1.2.0.0", false},
    ComparisonCase{"Equal",                     "1.2",     "1.2",     false},
    ComparisonCase{"Older",                     "0.9.9",   "1.0.0",   false},
    ComparisonCase{"FourthPosition",            "1.0.0.1", "1.0.0",   true},
    ComparisonCase{"LeadingZeros",              "01.02.3", "1.2.2",   true},
    ComparisonCase{"BlanksAround",              " 1.3\n",  "1.2",     true},
    ComparisonCase{"NonNumericPieceNotShifted", "x1.3",    "1.2",     false},
    ComparisonCase{"EmptyPieceNotDropped",      "1..3",    "1.2",     false},
    ComparisonCase{"LeadingDot",                ".3",      "1.2",     false},
    ComparisonCase{"TrailingDot",               "2.",      "1.2",     false},
    ComparisonCase{"PreReleaseSuffix",          "1.3-rc1", "1.2",     false},
    ComparisonCase{"Signed",                    "+2.0",    "1.2",     false},
    ComparisonCase{"Word",                      "beta",    "1.2",     false},
    ComparisonCase{"Empty",                     "",        "1.2",     false},
    ComparisonCase{"Overflow",                  "18446744073709551616", "1.2", false},
    ComparisonCase{"LargestPiece",              "18446744073709551615", "1.2", true},
    ComparisonCase{"RunningUnknown",            "9.9",     "",        false},
    ComparisonCase{"RunningWord",               "9.9",     "dev",     false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(VersionNumberTest, CanonicalTextDropsLeadingZerosAndBlanks)
{
    // Zeros are dropped only in front of a piece: 002 becomes 2, but the final 0 stays a part of
    // its own, although 1.2.0 and 1.2 compare as equal.
    const auto version = VersionNumber::parse(" 01.002.0 ");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->toString(), "1.2.0");
    EXPECT_EQ(version->parts(), (std::vector<std::uint64_t>{1, 2, 0}));
}

} // namespace
} // namespace ravix::test
