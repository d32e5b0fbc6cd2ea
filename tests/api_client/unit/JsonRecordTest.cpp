/*
 * Checks a JSON layer in which a record lists its members in a static fields() table that drives
 * decoding, encoding, description and the lookup of secret keys. The record types here try out
 * groups of field options, and the tests compare decoded values, written text or the DecodeError.
 * decodeText throws an error with a path and a kind, while tryDecodeText gives an empty result
 * instead. Other tests cover the parsing underneath: exact numbers, member order, nesting depth
 * and cut-off input.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/json/JsonRecord.h"

using namespace ravix::json;

namespace ravix::test {
namespace {

enum class Colour : std::uint8_t { red, blue };

} // namespace
} // namespace ravix::test

// The test namespaces are closed first because a specialisation has to be declared in a namespace
// that encloses its template. It also has to come before the first use that needs the table for
// Colour.
template <>
struct ravix::RawValues<ravix::test::Colour>
{
    // The texts match exactly, case included: "blue" reads as Colour::blue, while "Blue" fails the
    // record.
    static constexpr std::pair<ravix::test::Colour, std::string_view> table[] = {
            {ravix::test::Colour::red, "red"}, {ravix::test::Colour::blue, "blue"}};
};

namespace ravix::test {
namespace {

struct Inner
{
    // Not optional, so the member is required: an empty object is no Inner, and it fails the
    // record around it too.
    std::int64_t n{};

    static constexpr std::string_view recordName = "Inner";
    static constexpr auto fields() { return std::tuple{field("n", "n", &Inner::n)}; }
};

// One member of every kind the layer reads.
struct Probe
{
    // The one member that is not optional, hence the only one whose absence or null fails a Probe.
    std::string text{};
    std::optional<std::string> note{};
    std::optional<bool> flag{};
    std::optional<std::int64_t> count{};
    std::optional<Decimal> amount{};
    std::optional<Colour> colour{};
    std::optional<std::vector<Inner>> items{};
    std::optional<Inner> inner{};
    std::optional<std::string> pin{};

    static constexpr std::string_view recordName = "Probe";
    // The order here is the order of the described and encoded output. A new or moved field
    // therefore also changes allAbsent and the expected texts spelled out in the tests.
    static constexpr auto fields()
    {
        return std::tuple{field("text", "text", &Probe::text), field("note", "note", &Probe::note),
                field("flag", "flag", &Probe::flag), field("count", "count", &Probe::count),
                field("amount", "amount", &Probe::amount), field("colour", "colour", &Probe::colour),
                field("items", "items", &Probe::items), field("inner", "inner", &Probe::inner),
                field("pin", "pin", &Probe::pin).secret()};
    }
};

// What describe prints after text when no other member is set. It has to follow the order of
// Probe::fields().
constexpr const char* allAbsent =
        "note: nil, flag: nil, count: nil, amount: nil, colour: nil, items: nil, inner: nil, pin: nil";

// As in any parameterised GoogleTest suite, the name has to be unique and alphanumeric, since it
// becomes part of the test's name.
struct DecodeCase
{
    const char* name;
    std::string json;
    std::optional<std::string> described; // nullopt: the record fails
};

void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class DecodeRuleTest : public testing::TestWithParam<DecodeCase>
{
};

// One bad member fails the whole record, even an optional one: "note":5 is not treated as an
// absent note. The integer cases sit on the int64 limits, where -9223372036854775808 still reads
// and 9223372036854775808, one above the maximum, fails.
TEST_P(DecodeRuleTest, ReadsOrFailsTheWholeRecord)
{
    const auto probe = tryDecodeText<Probe>(GetParam().json);
    // On a mismatch the message shows what was decoded, or nil. Ending the test here also keeps
    // the dereference of described below valid.
    ASSERT_EQ(probe.has_value(), GetParam().described.has_value()) << describe(probe);
    if (probe) {
        EXPECT_EQ(describe(*probe), *GetParam().described);
    }
}

// Builds the expected description around one text: only("a") gives Probe(text: "a", note: nil,
// ...) with all the rest absent. The text goes in without escaping, so it suits plain texts; a
// given rest replaces the whole default tail and has to list the remaining fields in table order.
std::string only(const std::string& text, const std::string& rest = allAbsent)
{
    return "Probe(text: \"" + text + "\", " + rest + ")";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rules, DecodeRuleTest, testing::Values(
    DecodeCase{"RequiredOnly",             R"({"text":"a"})",                          only("a")},
    DecodeCase{"UnknownMembersIgnored",    R"({"text":"a","other":[1,{"x":null}]})",   only("a")},
    DecodeCase{"NullOptionalIsAbsent",     R"({"text":"a","note":null,"inner":null})", only("a")},
    DecodeCase{"RequiredMissingFails",     R"({"note":"n"})",                          std::nullopt},
    DecodeCase{"RequiredNullFails",        R"({"text":null})",                         std::nullopt},
    DecodeCase{"KeysAreCaseSensitive",     R"({"Text":"a"})",                          std::nullopt},
    DecodeCase{"OptionalWrongTypeFails",   R"({"text":"a","note":5})",                 std::nullopt},
    DecodeCase{"RequiredWrongTypeFails",   R"({"text":1})",                            std::nullopt},
    DecodeCase{"BooleanOnlyFromLiterals",  R"({"text":"a","flag":false})",
        only("a", "note: nil, flag: Optional(false), count: nil, amount: nil, colour: nil, items: nil, inner: nil, pin: nil")},
    DecodeCase{"BooleanFromNumberFails",   R"({"text":"a","flag":1})",                 std::nullopt},
    DecodeCase{"BooleanFromTextFails",     R"({"text":"a","flag":"true"})",            std::nullopt},
    DecodeCase{"IntegerLimits",            R"({"text":"a","count":-9223372036854775808})",
        only("a", "note: nil, flag: nil, count: Optional(-9223372036854775808), amount: nil, colour: nil, items: nil, inner: nil, pin: nil")},
    DecodeCase{"IntegerAboveInt64Fails",   R"({"text":"a","count":9223372036854775808})", std::nullopt},
    DecodeCase{"IntegerFromFractionFails", R"({"text":"a","count":1.5})",              std::nullopt},
    DecodeCase{"IntegerFromTextFails",     R"({"text":"a","count":"1"})",              std::nullopt},
    DecodeCase{"DecimalKeepsDigits",       R"({"text":"a","amount":0.1})",
        only("a", "note: nil, flag: nil, count: nil, amount: Optional(0.1), colour: nil, items: nil, inner: nil, pin: nil")},
    DecodeCase{"DecimalFromInteger",       R"({"text":"a","amount":12})",
        only("a", "note: nil, flag: nil, count: nil, amount: Optional(12), colour: nil, items: nil, inner: nil, pin: nil")},
    DecodeCase{"DecimalFromTextFails",     R"({"text":"a","amount":"0.1"})",           std::nullopt},
    DecodeCase{"EnumFromRawText",          R"({"text":"a","colour":"blue"})",
        only("a", "note: nil, flag: nil, count: nil, amount: nil, colour: Optional(blue), items: nil, inner: nil, pin: nil")},
    DecodeCase{"EnumUnknownTextFails",     R"({"text":"a","colour":"Blue"})",          std::nullopt},
    DecodeCase{"ListInOrder",              R"({"text":"a","items":[{"n":2},{"n":1}]})",
        only("a", "note: nil, flag: nil, count: nil, amount: nil, colour: nil, items: Optional([Inner(n: 2), Inner(n: 1)]), inner: nil, pin: nil")},
    DecodeCase{"OneBadElementFailsAll",    R"({"text":"a","items":[{"n":1},{"n":"2"}]})", std::nullopt},
    DecodeCase{"NullElementFails",         R"({"text":"a","items":[null]})",           std::nullopt},
    DecodeCase{"NestedFailureFailsOuter",  R"({"text":"a","inner":{}})",               std::nullopt},
    DecodeCase{"ArrayIsNoRecord",          R"([{"text":"a"}])",                        std::nullopt},
    DecodeCase{"TextIsNoRecord",           R"("text")",                                std::nullopt},
    DecodeCase{"NotJson",                  R"({"text":"a")",                           std::nullopt},
    DecodeCase{"ZeroBytes",                "",                                         std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(JsonRecord, FailureNamesWhereButNeverTheValue)
{
    // The faulty element is the second one, so the zero-based path is items[1].n. The message
    // names the expected and found types, and the exact comparison proves that the text
    // "secret-value" does not leak into it.
    try {
        decodeText<Probe>(R"({"text":"a","items":[{"n":1},{"n":"secret-value"}]})");
        FAIL() << "decoded";
    } catch (const DecodeError& error) {
        EXPECT_EQ(error.path(), "items[1].n");
        EXPECT_EQ(std::string(error.what()), "items[1].n: expected an integer, found string");
    }
    // Text that is not JSON at all is reported through the same exception type as a record that
    // does not fit.
    EXPECT_THROW(decodeText<Probe>("nonsense"), DecodeError);
}

TEST(JsonRecord, EncodesInTableOrderLeavingOutAbsentFields)
{
    Probe probe;
    probe.text = "t";
    // Written as 19.9 below, because a Decimal does not keep trailing zeros.
    probe.amount = *Decimal::parse("19.90");
    probe.colour = Colour::red;
    // The inner braces make one Inner with n = 3, not three elements.
    probe.items = std::vector<Inner>{{3}};
    // Set last but written second, since the table decides the order and not the assignments.
    probe.flag = true;
    EXPECT_EQ(encodeText(probe),
            R"({"text":"t","flag":true,"amount":19.9,"colour":"red","items":[{"n":3}]})");
    // Probe has no equality operator, so the descriptions are compared instead. A filled optional
    // record is described like the bare record, without Optional(...) around it.
    EXPECT_EQ(describe(tryDecodeText<Probe>(encodeText(probe))), describe(probe)); // round trip
}

TEST(JsonRecord, DescribeEscapesTextsAndHidesSecrets)
{
    Probe probe;
    probe.text = std::string("q\" b\\ s' n\n r\r t\t z") + '\0' + " e\x1b u\xED\x95\x9C";
    probe.pin = "1234";
    // The expected text is split because a raw literal would keep the \x escapes as plain
    // characters.
    EXPECT_EQ(describe(probe),
            R"(Probe(text: "q\" b\\ s\' n\n r\r t\t z\0 e\u{1B} u)"
            "\xED\x95\x9C"
            R"(", note: nil, flag: nil, count: nil, amount: nil, colour: nil, items: nil, inner: nil, pin: Optional(<redacted>)))");
    EXPECT_NE(encodeText(probe).find("1234"), std::string::npos); // the wire form keeps it
    probe.pin = "";
    EXPECT_NE(describe(probe).find(R"(pin: Optional(""))"),
            std::string::npos); // an empty secret stays visible
    EXPECT_EQ(describe(std::optional<Probe>()), "nil");
}

TEST(JsonDocument, ParsesTopLevelScalarsAndRefusesWhatIsNotJson)
{
    EXPECT_EQ(tryDecodeText<bool>("true"), true);
    EXPECT_EQ(tryDecodeText<std::string>(R"("id-1")"), "id-1");
    EXPECT_EQ(tryDecodeText<std::int64_t>(" 42 "), 42);
    // A JSON null is a parsed value, so has_value() tells it apart from text that could not be
    // parsed.
    EXPECT_TRUE(parse("null").has_value());
    // Besides empty and cut-off texts, this covers a second value after the first, a trailing
    // comma, single quotes, a byte that is not valid UTF-8, and a comment.
    for (const std::string bad : {"", " ", "{", "1 2", "tru", "{\"a\":1,}", "'a'", "\"\xff\"", "// c\n1"})
        EXPECT_FALSE(parse(bad).has_value()) << bad;
}

TEST(JsonDocument, KeepsNumbersExactAndMemberOrder)
{
    // 18446744073709551616 is 2^64, one more than the largest unsigned 64-bit integer. Numbers
    // that were parsed are written back in their own spelling, so 1e2 and -0.30 stay as they are
    // and are not normalised to 100 and -0.3.
    const auto document = parse(R"({"z":0.1,"a":[1e2,-0.30,18446744073709551616],"m":"한"})");
    ASSERT_TRUE(document.has_value());
    EXPECT_TRUE(isExactDecimal((*document)["z"]));
    EXPECT_EQ(toDecimal((*document)["z"])->toString(), "0.1");
    EXPECT_EQ(serialize(*document), R"({"z":0.1,"a":[1e2,-0.30,18446744073709551616],"m":"한"})");

    Json built = Json::object();
    // The 19 digits are more than a double can hold reliably, so the value has to travel as a
    // decimal to be written unchanged.
    built["price"] = decimalValue(*Decimal::parse("1234567890.123456789"));
    built["b"] = false;
    EXPECT_EQ(serialize(built), R"({"price":1234567890.123456789,"b":false})");
    // Even 0.5, which binary floating point represents exactly, is refused: the kind of number
    // decides, not its value.
    EXPECT_FALSE(toDecimal(Json(0.5)).has_value()); // binary floating point is never taken for exact
}

TEST(JsonDocument, LimitsNestingDepth)
{
    // nested(2) gives [[]], so the argument is the number of arrays open at the deepest point.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The limit is inclusive: maxDepth levels are read and one more is refused. The 100000 levels
    // check that far deeper input also ends in an empty result, where unlimited recursion could
    // exhaust the stack.
    EXPECT_TRUE(parse(nested(maxDepth)).has_value());
    EXPECT_FALSE(parse(nested(maxDepth + 1)).has_value());
    EXPECT_FALSE(parse(nested(100000)).has_value());
}

TEST(JsonDocument, EveryTruncationIsRefusedCleanly)
{
    // What a dropped connection leaves: each prefix of a good answer either reads or gives nothing, never
    // throws.
    const std::string good =
            R"({"text":"a\u00e9\n","amount":-12.5e-1,"items":[{"n":1},{"n":2}],"inner":{"n":3},"flag":true})";
    // Without this check, a mistake in the sample itself would make all the refusals below pass
    // for the wrong reason.
    ASSERT_TRUE(tryDecodeText<Probe>(good).has_value());
    // Stops one short of the full length, so the longest prefix lacks just the closing brace. As
    // the outer object closes with the last character, no prefix is complete JSON; some cuts fall
    // inside an escape or a number.
    for (std::size_t length = 0; length < good.size(); ++length)
        EXPECT_NO_THROW(EXPECT_FALSE(tryDecodeText<Probe>(good.substr(0, length)).has_value()) << length);
}

struct Credentials
{
    std::optional<std::string> user{};
    std::string pass{};

    static constexpr std::string_view recordName = "Credentials";
    static constexpr auto fields()
    {
        // The field has two accepted keys, and being secret applies to both: secretKeys lists
        // "Pass" and then "pass".
        return std::tuple{field("user", "user", &Credentials::user),
                field("pass", "Pass", &Credentials::pass).orKey("pass").secret()};
    }
};

TEST(JsonRecord, SecretMarksAreReadableFromTheTable)
{
    // The marks can be queried at compile time by pointer to member, so a changed mark breaks the
    // build rather than a test run.
    static_assert(isSecretMember(&Credentials::pass));
    static_assert(!isSecretMember(&Credentials::user));
    static_assert(isSecretMember(&Probe::pin));
    static_assert(!isSecretMember(&Probe::note)); // same member type as pin
    EXPECT_EQ(secretKeys<Credentials>(), (std::vector<std::string_view>{"Pass", "pass"}));
    EXPECT_EQ(secretKeys<Probe>(), (std::vector<std::string_view>{"pin"}));
    // With several records the keys are joined in the order of the template arguments.
    EXPECT_EQ((secretKeys<Credentials, Probe>()), (std::vector<std::string_view>{"Pass", "pass", "pin"}));
    EXPECT_EQ(secretKeys<Inner>(), std::vector<std::string_view>{});
}

// The enumerators count up from 0, and these numbers are the stored form. The bounds 0 and 2 given
// to IntegerEnumCodec below have to be kept in step with them.
enum class Level : std::uint8_t { off, low, high };

// Reads an integer written as text: a format's own rule for one field.
struct IntegerText
{
    // Reading through the string codec first makes a JSON number fail with a DecodeError: "12"
    // gives 12, while a plain 12 is refused.
    static std::int64_t decode(const Json& value) { return std::stoll(Codec<std::string>::decode(value)); }
    static Json encode(std::int64_t value) { return std::to_string(value); }
    static std::string describe(std::int64_t value) { return std::to_string(value); }
};

} // namespace
} // namespace ravix::test

// Makes Level travel as a number, with high written as 2. Values outside 0 to 2 and numbers
// written as text are refused. It has to be declared before anything instantiates the codec for
// Level, so it stands ahead of Stored.
template <>
struct ravix::json::Codec<ravix::test::Level> : ravix::json::IntegerEnumCodec<ravix::test::Level, 0, 2>
{
};

namespace ravix::test {
namespace {

// The options a stored format needs: members always listed, lists that may be left out, values kept opaque.
struct Stored
{
    std::optional<std::string> user{};
    std::vector<Inner> rules{};
    // Takes whatever JSON it is given, object or array, but the member is still required and null
    // is refused.
    Json extra = Json::object();
    Level level = Level::off;
    std::int64_t size{};

    static constexpr std::string_view recordName = "Stored";
    static constexpr auto fields()
    {
        // nullWhenEmpty writes an absent user as null instead of leaving it out. emptyWhenAbsent
        // lets rules be missing or null and reads both as an empty list. codedBy replaces the
        // usual integer codec for this one field, so other int64_t members are not affected.
        return std::tuple{field("user", "user", &Stored::user).nullWhenEmpty(),
                field("rules", "rules", &Stored::rules).emptyWhenAbsent(),
                field("extra", "extra", &Stored::extra), field("level", "level", &Stored::level),
                field("size", "size", &Stored::size).codedBy<IntegerText>()};
    }
};

TEST(JsonRecord, StoredFormatOptions)
{
    Stored stored;
    // A list of pairs that start with a string becomes an object, and the members keep the order
    // given here.
    stored.extra = Json{{"z", 1}, {"a", Json::array()}};
    stored.level = Level::high;
    stored.size = 12;
    EXPECT_EQ(encodeText(stored), R"({"user":null,"rules":[],"extra":{"z":1,"a":[]},"level":2,"size":"12"})");

    // Leaves out user and rules, the two members that may be missing.
    const auto back = decodeText<Stored>(R"({"extra":{"z":1,"a":[]},"level":2,"size":"12"})");
    EXPECT_EQ(back.rules.size(), 0u);
    EXPECT_EQ(serialize(back.extra), R"({"z":1,"a":[]})");
    EXPECT_EQ(back.level, Level::high);
    EXPECT_EQ(back.size, 12);
    EXPECT_EQ(decodeText<Stored>(R"({"rules":null,"extra":[],"level":0,"size":"1"})").rules.size(), 0u);

    // In order: a level above the range, one below it, a level as text, a size as a number, a null
    // extra, and an object where the list of rules belongs.
    for (const char* refused : {R"({"extra":{},"level":3,"size":"1"})",
                 R"({"extra":{},"level":-1,"size":"1"})", R"({"extra":{},"level":"1","size":"1"})",
                 R"({"extra":{},"level":0,"size":1})", R"({"extra":null,"level":0,"size":"1"})",
                 R"({"rules":{},"extra":{},"level":0,"size":"1"})"})
        EXPECT_FALSE(tryDecodeText<Stored>(refused).has_value()) << refused;
}

// The template arguments are the element type, the codec for one element and the largest number of
// elements accepted.
TEST(JsonRecord, ListCodecReadsEachElementItsWayUpToALimit)
{
    using Sizes = ListCodec<std::int64_t, IntegerText, 3>;
    EXPECT_EQ(Sizes::decode(Json::array({"1", "22", "-3"})), (std::vector<std::int64_t>{1, 22, -3}));
    EXPECT_EQ(serialize(Sizes::encode({4, 5})), R"(["4","5"])");
    EXPECT_EQ(Sizes::describe({4, 5}), "[4, 5]");
    EXPECT_TRUE(Sizes::decode(Json::array()).empty());

    // Gives the error text, or "decoded" if nothing was thrown, so that an unexpected success
    // shows up as a plain mismatch.
    const auto failure = [](const Json& value) -> std::string {
        try {
            Sizes::decode(value);
        } catch (const DecodeError& error) {
            return error.what();
        }
        return "decoded";
    };
    // Exactly three elements are decoded above, so the limit itself is allowed. A fault of the
    // whole list has no path in front, while a bad element is named by its zero-based index, as in
    // [1].
    EXPECT_EQ(failure(Json::array({"1", "2", "3", "4"})), "more than 3 elements");
    EXPECT_EQ(failure(Json::array({"1", 2})), "[1]: expected a string, found number");
    EXPECT_EQ(failure(Json::object()), "expected an array, found object");
}

TEST(JsonRecord, ContainedValuesAreAnArraysElementsAnObjectsValuesOrTheOneValue)
{
    using Texts = ContainedValuesCodec<std::string>;
    EXPECT_EQ(Texts::decode(Json::array({"a", "b"})), (std::vector<std::string>{"a", "b"}));
    // The keys are dropped and the values come in member order, z before y, not sorted by key.
    EXPECT_EQ(Texts::decode(Json{{"z", "a"}, {"y", "b"}}), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Texts::decode(Json("a")), std::vector<std::string>{"a"});
    // The shape that was read is not remembered: the single value "a" is written back as a list of
    // one.
    EXPECT_EQ(serialize(Texts::encode({"a"})), R"(["a"])");
    try {
        // The path names the position among the values, [1], and not the key y.
        Texts::decode(Json{{"z", "a"}, {"y", 2}});
        // Records the failure without leaving the function, unlike FAIL().
        ADD_FAILURE() << "decoded";
    } catch (const DecodeError& error) {
        EXPECT_STREQ(error.what(), "[1]: expected a string, found number");
    }
}

// Members that may be left out but are never sent as null.
struct NoNulls
{
    std::optional<std::string> name{};
    std::vector<std::string> tags{};

    static constexpr std::string_view recordName = "NoNulls";
    static constexpr auto fields()
    {
        // On its own emptyWhenAbsent would read null as an empty list, as it does for
        // Stored::rules. Adding nullRefused takes that away and still lets the member be missing.
        return std::tuple{field("name", "name", &NoNulls::name).nullRefused(),
                field("tags", "tags", &NoNulls::tags).emptyWhenAbsent().nullRefused()};
    }
};

TEST(JsonRecord, NullRefusedFailsOnNullButNotOnAMissingMember)
{
    EXPECT_EQ(decodeText<NoNulls>("{}").name, std::nullopt);
    EXPECT_EQ(decodeText<NoNulls>(R"({"name":"n","tags":["t"]})").tags, std::vector<std::string>{"t"});
    for (const char* refused : {R"({"name":null})", R"({"tags":null})"}) {
        try {
            decodeText<NoNulls>(refused);
            ADD_FAILURE() << "decoded " << refused;
        } catch (const DecodeError& error) {
            // The kind has to be null rather than wrongType, so that a caller can tell a sent null
            // from a value of another type.
            EXPECT_EQ(error.kind(), DecodeError::Kind::null) << refused;
        }
    }
    EXPECT_FALSE(tryDecodeText<NoNulls>(R"({"name":1})").has_value());
}

// Members always listed, null where there is nothing; numbers as the JSON library converts them.
struct Listed
{
    std::optional<std::string> name{};
    std::vector<std::string> tags{};
    int count = 0;

    static constexpr std::string_view recordName = "Listed";
    static constexpr auto fields()
    {
        // mustBeListed concerns reading: the key has to be present, though its value may be null.
        // It does not make the encoder write a null; that is what nullWhenEmpty does for
        // Stored::user.
        return std::tuple{field("name", "name", &Listed::name).mustBeListed(),
                field("tags", "tags", &Listed::tags).emptyWhenAbsent().mustBeListed(),
                field("count", "count", &Listed::count).codedBy<LibraryConversion<int>>()};
    }
};

TEST(JsonRecord, MustBeListedAndLibraryConversion)
{
    // The library's own parser: a fraction is a binary floating point number there.
    const auto read = decode<Listed>(Json::parse(R"({"name":null,"tags":null,"count":2.9})"));
    // The absent name is left out when this record is encoded below, while the empty list of tags
    // is written as [].
    EXPECT_EQ(read.name, std::nullopt);
    EXPECT_TRUE(read.tags.empty());
    // The conversion to int cuts the fraction off, so 2.9 becomes 2 and is not rounded to 3. In
    // the same way true becomes 1 below, where the layer's own integer codec would refuse both.
    EXPECT_EQ(read.count, 2);
    EXPECT_EQ(decodeText<Listed>(R"({"name":"n","tags":[],"count":true})").count, 1);
    EXPECT_EQ(encodeText(read), R"({"tags":[],"count":2})");
    // In order: name not listed, tags not listed, a count as text, and a null count. The library
    // conversion is lenient between numbers and booleans but does not accept these last two.
    for (const char* refused : {R"({"tags":[],"count":1})", R"({"name":null,"count":1})",
                 R"({"name":null,"tags":[],"count":"1"})", R"({"name":null,"tags":[],"count":null})"})
        EXPECT_FALSE(tryDecodeText<Listed>(refused).has_value()) << refused;
}

// An envelope: what its refusal names comes before what may fail.
struct Envelope
{
    std::int64_t id = 0;
    std::string op;
    bool flag = false;

    static constexpr std::string_view recordName = "Envelope";
    static constexpr auto fields()
    {
        // This is the reading order. Moving id behind a field that may fail would lose it for
        // whoever reports the refusal.
        return std::tuple{field("id", "id", &Envelope::id), field("op", "op", &Envelope::op),
                field("flag", "flag", &Envelope::flag)};
    }
};

TEST(JsonRecord, DecodeIntoKeepsTheFieldsReadBeforeAFailure)
{
    Envelope envelope;
    // op fails on the number 3. By then id is already stored, op keeps its empty text, and flag
    // stays false although the input says true.
    EXPECT_THROW(decodeFieldsInto(Json{{"id", 7}, {"op", 3}, {"flag", true}}, envelope), DecodeError);
    EXPECT_EQ(envelope.id, 7);
    EXPECT_EQ(envelope.op, "");
    EXPECT_FALSE(envelope.flag) << "read after the failing field";

    // Starts with values of its own to show that a failure in the first field, or input that is no
    // object, leaves the target unchanged.
    Envelope unread{5, "kept", true};
    EXPECT_THROW(decodeFieldsInto(Json{{"id", "7"}, {"op", "x"}}, unread), DecodeError);
    EXPECT_THROW(decodeFieldsInto(Json::array(), unread), DecodeError);
    EXPECT_EQ(unread.id, 5);
    EXPECT_EQ(unread.op, "kept");

    // The members come in reverse order here, which makes no difference because the fields are
    // looked up by key in table order.
    decodeFieldsInto(Json{{"flag", false}, {"op", "go"}, {"id", -1}}, unread);
    EXPECT_EQ(unread.id, -1);
    EXPECT_EQ(unread.op, "go");
    EXPECT_FALSE(unread.flag);
}

TEST(JsonRecord, FailuresSayWhatKindTheyAre)
{
    // Decoding without an error is recorded as a failure before the fallback is returned, so the
    // test still fails where badValue happens to be the expected kind.
    const auto kindOf = [](const char* text) {
        try {
            decodeText<Probe>(text);
        } catch (const DecodeError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "decoded " << text;
        return DecodeError::Kind::badValue;
    };
    using K = DecodeError::Kind;
    EXPECT_EQ(kindOf(R"({"note":"n"})"), K::missing);
    EXPECT_EQ(kindOf(R"({"text":null})"), K::null);
    EXPECT_EQ(kindOf(R"({"text":1})"), K::wrongType);
    // An integer outside the int64 range counts as the wrong type, not as a bad value. badValue is
    // for an unknown enum text, and for text that is not JSON.
    EXPECT_EQ(kindOf(R"({"text":"a","count":9223372036854775808})"), K::wrongType);
    EXPECT_EQ(kindOf(R"({"text":"a","items":[{"n":1},{}]})"), K::missing); // kept through the path
    EXPECT_EQ(kindOf(R"({"text":"a","colour":"green"})"), K::badValue);
    EXPECT_EQ(kindOf(R"([])"), K::wrongType);
    EXPECT_EQ(kindOf("{"), K::badValue);
}

TEST(JsonDocument, RepeatedMemberLastOneWins)
{
    // A repeated key is no error, and the later value replaces the earlier one: "second" is what
    // remains.
    EXPECT_EQ(tryDecodeText<Probe>(R"({"text":"first","text":"second"})")->text, "second");
}

} // namespace
} // namespace ravix::test
