/*
 * Checks the input patterns and small helpers of the Utility code. The patterns are tested from a
 * table, where each row gives a kind, a text and whether the text is valid, and PatternTest runs
 * once per row. The plain tests below cover the pattern texts themselves, e-mail addresses,
 * shortcut characters, refused web addresses and time-based names. The tests share no state and
 * can run in any order.
 */
#include <QRegularExpression>

#include <string>

#include <gtest/gtest.h>

#include "Utility/RegexType.h"
#include "Utility/Utility.h"

namespace ravix::test {
namespace {

struct PatternCase
{
    // Becomes part of the test's name, so it must be unique in the table and made of letters and
    // digits only.
    const char* name;
    RegexType type;
    QString text;
    bool valid;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PatternCase. Without it, a failing row would be shown as raw bytes.
void PrintTo(const PatternCase& c, std::ostream* os)
{
    *os << c.name;
}

class PatternTest : public testing::TestWithParam<PatternCase>
{
};

TEST_P(PatternTest, MatchesWholeTextOnly)
{
    // Even a caller's pattern without anchors has to cover the whole text: "[0-9]+" finds "123" in
    // "123a", yet the row expects a refusal.
    EXPECT_EQ(GetParam().type.isValid(GetParam().text), GetParam().valid);
}

using K = RegexType::Kind;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Inputs, PatternTest, testing::Values(
    PatternCase{"UserIDLettersAndDigits",    K::userID,       "abc123",               true},
    PatternCase{"UserIDWithoutDigit",        K::userID,       "abcdef",               false},
    PatternCase{"UserIDUpperCase",           K::userID,       "ABC123",               false},
    PatternCase{"UserIDTwentyOne",           K::userID,       "abcdefghij0123456789k", false},
    PatternCase{"UserIDTwenty",              K::userID,       "abcdefghij0123456789", true},
    PatternCase{"PasswordEightWithSign",     K::userPassword, "abcd123!",             true},
    PatternCase{"PasswordSignReplaced",      K::userPassword, "abcd1234",             false},
    PatternCase{"PasswordThirteen",          K::userPassword, "abcdefgh123!x",        false},
    PatternCase{"PasswordOtherSign",         K::userPassword, "abcd123*",             false},
    PatternCase{"PhoneElevenFrom010",        K::phone,        "01012345678",          true},
    PatternCase{"PhoneTenFrom011",           K::phone,        "0111234567",           true},
    PatternCase{"PhoneWithHyphens",          K::phone,        "010-1234-5678",        false},
    PatternCase{"PhoneTwelve",               K::phone,        "010123456789",         false},
    PatternCase{"NameHangul",                K::name,         QString::fromUtf8("홍길동"), true},
    PatternCase{"NameMixedLatin",            K::name,         "Kim",                  true},
    PatternCase{"NameOneLetter",             K::name,         "K",                    false},
    PatternCase{"NameJamoOutsideSyllables",  K::name,         QString::fromUtf8("ㄱㄴ"), false},
    PatternCase{"EmailPlain",                K::email,        "member@example.com",   true},
    PatternCase{"EmailOneLetterTld",         K::email,        "member@example.c",     false},
    PatternCase{"SubIDLower",                K::subID,        "sub1",                 true},
    PatternCase{"SubIDUpper",                K::subID,        "SUB1",                 false},
    PatternCase{"SubIDPasswordSigns",        K::subIDPassword, "a!b@",                true},
    PatternCase{"CallerPatternWholeText",    RegexType::pattern("[0-9]+"), "123a",    false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(UtilityTest, PatternTextsAreExact)
{
    EXPECT_EQ(RegexType(K::subID).regularExpression(), "^[a-z0-9]{4,16}$");
    // A caller's pattern is handed back unchanged, with no anchors added to its text.
    EXPECT_EQ(RegexType::pattern("x+").regularExpression(), "x+");
    EXPECT_FALSE(isMatch("(", "(")); // a pattern that does not compile matches nothing
    EXPECT_TRUE(isMatch("[a-c]+", "abc"));
}

TEST(UtilityTest, ValidEmailIgnoresCaseAndNeedsTwoLetterEnding)
{
    EXPECT_TRUE(isValidEmail("Member.Name@Example.COM"));
    EXPECT_TRUE(isValidEmail("member@example.com"));
    EXPECT_FALSE(isValidEmail("member@example.c"));
    // A valid address at the end of a longer text is not enough; the whole text must be the
    // address.
    EXPECT_FALSE(isValidEmail("not an address member@example.com"));
}

TEST(UtilityTest, KeyEquivalentIsFirstLowerCasedCharacter)
{
    EXPECT_EQ(Utility::keyEquivalent("Q"), QString("q"));
    EXPECT_EQ(Utility::keyEquivalent("ab"), QString("a"));
    EXPECT_EQ(Utility::keyEquivalent(""), std::nullopt);
    // The thumb and its skin tone are two code points in four UTF-16 units. Taking the first QChar
    // would give half a surrogate pair, so the cut must fall on a grapheme boundary.
    EXPECT_EQ(Utility::keyEquivalent(QString::fromUtf8("👍🏽x")),
            QString::fromUtf8("👍🏽")); // one grapheme
}

TEST(UtilityTest, OpenURLIgnoresTextsThatAreNoWebAddress)
{
    // Covers an empty text, one without a scheme, two schemes other than web ones, and a web
    // scheme with no host. A false result means the text was refused.
    for (const char* text : {"", "not a url", "file:///etc/passwd", "javascript:alert(1)", "https://"})
        EXPECT_FALSE(Utility::openURL(text)) << text;
}

TEST(UtilityTest, UniqueTimeStringIsEighteenDigits)
{
    // Repeated because a number that lost its leading zeros would be too short only at some
    // moments, which a single call could miss.
    const QRegularExpression digits("^[0-9]{18}$");
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(digits.match(Utility::uniqueTimeString()).hasMatch());
    const QString withUuid = Utility::uniqueTimeUUIDString();
    // Here 14 digits are followed directly by an upper-case UUID of 36 characters, with no
    // separator, so the text is 50 characters long.
    EXPECT_TRUE(QRegularExpression("^[0-9]{14}[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                        .match(withUuid)
                        .hasMatch())
            << withUuid.toStdString();
}

} // namespace
} // namespace ravix::test
