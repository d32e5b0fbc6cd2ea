/*
 * Checks the conversion of dates, numbers, colours and names to display text. Dates come in two
 * ways, as QDateTime values and as backend strings that are parsed first, and several tests send
 * the same moment through both because the results can differ. The current time is passed in as an
 * argument, mostly the fixed `now`, so no result depends on the real clock. Results still depend
 * on the process's time zone, which is pinned for the whole run, and on the default locale, which
 * one test changes and puts back.
 */
#include "Design/formatting/ColorFormatting.h"
#include "Design/formatting/DateFormatting.h"
#include "Design/formatting/IsolatedText.h"
#include "Design/formatting/NumberFormatting.h"

#include <QLocale>
#include <QTimeZone>

#include <ctime>

#include <gtest/gtest.h>

namespace ravix::test {

// The tests run in Europe/Berlin: backend strings are read as local time, and 2024-03-31 has a clock change
// (02:00 → 03:00). The zone is pinned here, before any test, whatever the environment says.
namespace {

// googletest runs an environment's SetUp once, ahead of the first test.
class PinnedTimeZone : public testing::Environment
{
public:
    void SetUp() override
    {
        qputenv("TZ", "Europe/Berlin");
        // Makes the C library read TZ again; setting the variable alone need not change a zone it
        // has already taken up.
        tzset();
    }
};

// The constant exists for its initialiser, which registers the environment during static
// initialisation. googletest takes ownership and deletes it, so nothing here may.
const testing::Environment* const pinnedTimeZone = testing::AddGlobalTestEnvironment(new PinnedTimeZone);

// Without a zone argument QDateTime means local time; the time of day defaults to midnight.
QDateTime local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// The same moment as the backend string "2024-03-05 14:07:09" used below, so offsets from one are
// offsets from the other.
const QDateTime now = local(2024, 3, 5, 14, 7, 9);

// Negative seconds give a moment before `now`.
QDateTime ahead(qint64 seconds)
{
    return now.addSecs(seconds);
}

} // namespace

TEST(ServerDate, ReformatsAParsedBackendString)
{
    const QString text = "2024-03-05 14:07:09";
    EXPECT_EQ(ServerDate::reformatted(text, DateFormat::convertDotDate, now), "2024.03.05");
    EXPECT_EQ(ServerDate::reformatted(text, DateFormat::convertHyhpenDate, now), "2024-03-05");
    EXPECT_EQ(ServerDate::reformatted(text, DateFormat::convertLocalDate, now), "2024년 03월 05일");
    EXPECT_EQ(ServerDate::reformatted(text, DateFormat::convertDotFullDate, now), "2024.03.05 14:07:09");
}

TEST(ServerDate, UnparsableStringsGiveEmptyTextsAndFalse)
{
    // In turn: no time, wrong separators, empty, month 13, and a leading space, which is not
    // trimmed.
    for (const QString bad :
            {"2024-03-05", "2024/03/05 14:07:09", "", "2024-13-05 14:07:09", " 2024-03-05 14:07:09"}) {
        // Walks the formats by number, so it relies on convertTime being the last enumerator; one
        // added after it would not be covered.
        for (int f = 0; f <= int(DateFormat::convertTime); ++f)
            EXPECT_EQ(ServerDate::reformatted(bad, DateFormat(f), now), "")
                    << bad.toStdString() << " format " << f;
        // An unreadable date makes both tests false, so false does not prove that the date is
        // recent or far off.
        EXPECT_FALSE(ServerDate::isPassedWeek(bad, now));
        EXPECT_FALSE(ServerDate::isWithinComingDay(bad, now));
    }
}

TEST(DateFormatting, RelativeTexts)
{
    // A null dateSideLocalized means that the case expects nothing of the localized format. The
    // two localized columns are separate because the QDateTime side pads and the string side does
    // not: "05시 07분" against "5시간 7분".
    struct Case
    {
        const char* name;
        qint64 secondsAhead;
        const char* day;
        const char* dateTime;
        const char* dateSideLocalized;
        const char* stringSideLocalized;
    };
    // clang-format off
    const Case cases[] = {
        {"TwoDaysThreeHours", 2 * 86400 + 3 * 3600, "2일",  "2일",   "2일",      "2일"},
        {"FiveHoursSeven",    5 * 3600 + 7 * 60,    "0일",  "05:07", "05시 07분", "5시간 7분"},
        {"ThirtySeconds",     30,                   "0일",  "00:00", "00시 00분", "0시간 0분"},
        {"ThreeDaysPast",     -3 * 86400,           "-3일", "00:00", nullptr,    nullptr},
    };
    // clang-format on
    for (const Case& c : cases) {
        const QDateTime date = ahead(c.secondsAhead);
        // `now` has no milliseconds, so writing the date to whole seconds loses nothing and both
        // sides see the same moment.
        const QString text = date.toString("yyyy-MM-dd HH:mm:ss");
        EXPECT_EQ(DateFormatting::formatted(date, DateFormat::relativeDay, now), c.day) << c.name;
        // From one full day ahead only the days are shown; below that, hours and minutes, with
        // seconds dropped, so 30 seconds read "00:00". A past date also reads "00:00", while
        // relativeDay gives it a negative count.
        EXPECT_EQ(DateFormatting::formatted(date, DateFormat::relativeDateTime, now), c.dateTime) << c.name;
        EXPECT_EQ(ServerDate::reformatted(text, DateFormat::relativeDateTime, now), c.dateTime) << c.name;
        if (c.dateSideLocalized) {
            EXPECT_EQ(DateFormatting::formatted(date, DateFormat::relativeDateTimeLocalized, now),
                    c.dateSideLocalized)
                    << c.name;
            EXPECT_EQ(ServerDate::reformatted(text, DateFormat::relativeDateTimeLocalized, now),
                    c.stringSideLocalized)
                    << c.name;
        }
    }
}

TEST(DateFormatting, ElapsedTimeIsNotReducedModuloADay)
{
    // 3725 seconds are 3600 + 2 * 60 + 5. The flag turns on padding to two digits.
    EXPECT_EQ(DateFormatting::convertTime(ahead(-3725), true, now), "01:02:05");
    EXPECT_EQ(DateFormatting::convertTime(ahead(-3725), false, now), "1:2:5");
    EXPECT_EQ(DateFormatting::formatted(ahead(-(26 * 3600 + 5)), DateFormat::convertTime, now), "26:00:05");
    // Two digits are a minimum width, not a limit.
    EXPECT_EQ(DateFormatting::convertTime(ahead(-100 * 3600), true, now), "100:00:00");
}

TEST(DateFormatting, CalendarDistancesTruncateTowardZero)
{
    EXPECT_EQ(DateFormatting::daysSince(ahead(-(86400 * 2 + 3600)), now), 2);
    // Two days and an hour ahead give -2; rounding down would give -3.
    EXPECT_EQ(DateFormatting::daysSince(ahead(86400 * 2 + 3600), now), -2);
    EXPECT_EQ(DateFormatting::hoursSince(ahead(-(26 * 3600 + 59 * 60)), now), 26);
    EXPECT_EQ(DateFormatting::minutesSince(ahead(90), now), -1);
    // Counted by the calendar: the 29th to the 29th at the same hour is one month, whatever the
    // number of days.
    EXPECT_EQ(DateFormatting::monthsSince(local(2024, 1, 29, 12), local(2024, 2, 29, 12)), 1);
    // One second short of a full year, so no year has passed yet.
    EXPECT_EQ(DateFormatting::yearsSince(local(2023, 3, 5, 14, 7, 10), now), 0);
    // February 2024 has 29 days, so this is 9 + 5 = 14 days, exactly two weeks.
    EXPECT_EQ(DateFormatting::weeksSince(local(2024, 2, 20, 14, 7, 9), now), 2);
    // Across the spring clock change a calendar day is 23 hours.
    EXPECT_EQ(DateFormatting::daysSince(local(2024, 3, 30, 12), local(2024, 3, 31, 12)), 1);
    EXPECT_EQ(DateFormatting::hoursSince(local(2024, 3, 30, 12), local(2024, 3, 31, 12)), 23);
    // Goes by the calendar date and not by 24 hours: 23:59 the evening before counts, midnight of
    // the same day does not.
    EXPECT_TRUE(DateFormatting::isYesterday(local(2024, 3, 4, 23, 59), now));
    EXPECT_FALSE(DateFormatting::isYesterday(local(2024, 3, 5, 0, 0), now));
}

TEST(ServerDate, AgeTests)
{
    const QString date = "2024-03-05 14:07:09";
    // The week is over at the same time of day seven days later, that second included; one second
    // earlier it is not.
    EXPECT_FALSE(ServerDate::isPassedWeek(date, local(2024, 3, 12, 14, 7, 8)));
    EXPECT_TRUE(ServerDate::isPassedWeek(date, local(2024, 3, 12, 14, 7, 9)));
    // Strict, unlike the week: the very same second has not passed yet, the next one has.
    EXPECT_FALSE(ServerDate::isPassedSecond(date, now));
    EXPECT_TRUE(ServerDate::isPassedSecond(date, now.addSecs(1)));
    // Seven calendar days across the clock change are 167 hours.
    EXPECT_TRUE(ServerDate::isPassedWeek("2024-03-28 12:00:00", local(2024, 4, 4, 12)));
    EXPECT_FALSE(ServerDate::isPassedWeek("2024-03-28 12:00:00", local(2024, 4, 4, 11, 59, 59)));

    const auto fmt = [](const QDateTime& d) { return d.toString("yyyy-MM-dd HH:mm:ss"); };
    // Both ends are excluded: the date must lie more than 0 and less than 86400 seconds ahead.
    EXPECT_FALSE(ServerDate::isWithinComingDay(fmt(ahead(86400)), now));
    EXPECT_TRUE(ServerDate::isWithinComingDay(fmt(ahead(86399)), now));
    EXPECT_TRUE(ServerDate::isWithinComingDay(fmt(ahead(3600)), now));
    EXPECT_FALSE(ServerDate::isWithinComingDay(fmt(ahead(-1)), now));
    EXPECT_FALSE(ServerDate::isWithinComingDay(fmt(now), now));
}

TEST(DateFormatting, ServerTimestamp)
{
    const QDateTime utcNoon(QDate(2024, 3, 5), QTime(12, 0), QTimeZone::utc());
    // Without a server value the given moment is written in the named zone: noon UTC is 21:00 in
    // Seoul, nine hours ahead.
    EXPECT_EQ(DateFormatting::serverTimestamp(std::nullopt, "ko_KR", "Asia/Seoul", utcNoon),
            "2024-03-05 21:00:00");
    // An unknown zone falls back to the local one, here the pinned Berlin, which is one hour ahead
    // of UTC in early March.
    EXPECT_EQ(DateFormatting::serverTimestamp(std::nullopt, "en_US", "No/Such_Zone", utcNoon),
            "2024-03-05 13:00:00");
    // A value that is present comes back as it is, neither parsed nor converted, even when it is
    // no date.
    EXPECT_EQ(DateFormatting::serverTimestamp(QString("junk"), "ko_KR", "Asia/Seoul", utcNoon), "junk");
    EXPECT_EQ(DateFormatting::serverTimestamp(QString("2024-03-05 14:07:09"), "ko_KR", "Asia/Seoul", utcNoon),
            "2024-03-05 14:07:09");
}

TEST(NumberFormatting, Currency)
{
    EXPECT_EQ(NumberFormatting::currencyString(12000, QString("KRW"), CurrencyStyle::text), "12,000 원");
    // No currency code gives the same text as KRW.
    EXPECT_EQ(NumberFormatting::currencyString(12000, std::nullopt, CurrencyStyle::text), "12,000 원");
    EXPECT_EQ(NumberFormatting::currencyString(-500, QString("KRW"), CurrencyStyle::text), "-500 원");
    EXPECT_EQ(NumberFormatting::currencyString(1234567, QString("KRW"), CurrencyStyle::symbol),
            "1,234,567 ₩");
    // Dollars put the symbol in front and show two decimals; won put it after the number and show
    // none.
    EXPECT_EQ(NumberFormatting::currencyString(12.5, QString("USD"), CurrencyStyle::symbol), "$12.50");
}

TEST(NumberFormatting, DecimalUsesTheLocalesGrouping)
{
    // A default-constructed QLocale is the current default, kept so that the last line can restore
    // it for the tests that follow.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(NumberFormatting::decimalString(1234567), "1,234,567");
    EXPECT_EQ(NumberFormatting::decimalString(-42), "-42");
    // The second change must show in the next call, so the formatter may not hold on to the locale
    // it saw first.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(NumberFormatting::decimalString(1234567), "1.234.567");
    QLocale::setDefault(previous);
}

TEST(ColorFormatting, HexTruncatesEachComponent)
{
    EXPECT_EQ(ColorFormatting::hexString(QColor::fromRgbF(1, 0, 0, 1), false), "#FF0000");
    EXPECT_EQ(ColorFormatting::hexString(QColor::fromRgbF(1, 0, 0, 1), true), "#FF0000FF");
    // 0.5 * 255 = 127.5, cut to 127, which is 7F; rounding would give 80.
    EXPECT_EQ(ColorFormatting::hexString(QColor::fromRgbF(0.5, 0.5, 0.5, 0.5), true), "#7F7F7F7F");
    // A colour made from HSV is converted to RGB before its components are written.
    EXPECT_EQ(ColorFormatting::hexString(QColor::fromHsvF(0, 1, 1), false), "#FF0000");
    EXPECT_EQ(ColorFormatting::hexString(QColor(), false), "#000000");
    // An invalid colour gives plain black without alpha digits, even when alpha is asked for.
    EXPECT_EQ(ColorFormatting::hexString(QColor(), true), "#000000");
}

// A name from the backend reads as it is written and leaves the text around it alone: its own
// bidirectional controls go (U+202E, the right-to-left override, would show "KCATTA" for "ATTACK"), and
// the rest is set apart between U+2068 and U+2069.
TEST(IsolatedText, SetsANameApartWithoutItsOwnControls)
{
    struct Case
    {
        const char* name;
        QString input;
        QString expected;
    };
    // The override case and the embeddings case together cover U+202A to U+202E and U+2066 to
    // U+2069. A U+2069 left inside a name could close the surrounding isolate early. The mark
    // U+200F is not among the removed controls and stays, and an empty name stays empty, without
    // the surrounding pair.
    const Case cases[] = {
            {"Latin", "SUB-STATIC-0001", QString::fromUtf8("\u2068SUB-STATIC-0001\u2069")},
            {"Hangul", QString::fromUtf8("서비스"), QString::fromUtf8("\u2068서비스\u2069")},
            {"RightToLeftOverride", QString::fromUtf8("SUB-\u202EKCATTA"),
                    QString::fromUtf8("\u2068SUB-KCATTA\u2069")},
            {"EmbeddingsAndIsolates",
                    QString::fromUtf8("\u202Aa\u202Bb\u202Cc\u202Dd\u2066e\u2067f\u2068g\u2069"),
                    QString::fromUtf8("\u2068abcdefg\u2069")},
            {"MarksStay", QString::fromUtf8("a\u200Fb"), QString::fromUtf8("\u2068a\u200Fb\u2069")},
            {"Empty", QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ravix::isolatedText(c.input), c.expected);
    }
}

} // namespace ravix::test
