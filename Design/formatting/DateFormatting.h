#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace ravix {

// The date and duration texts of the kit. D is the moment a text is made for; `now` defaults to the current
// time. Everything uses the system's current time zone; the backend's date strings are read as local time.
enum class DateFormat {
    relativeDay,      // whole days until D + "일"; negative for a past D
    relativeDateTime, // days until D + "일", else "%02d:%02d" hours and minutes until D, else "00:00"
    relativeDateTimeLocalized, // days + "일", else "%02d시 %02d분" ("%01d시간 %01d분" for backend strings)
    convertHyhpenDate,         // "yyyy-MM-dd"
    convertDotDate,            // "yyyy.MM.dd"
    convertDotFullDate,        // "yyyy.MM.dd HH:mm:ss"
    convertLocalDate,          // "yyyy년 MM월 dd일"
    convertTime,               // time elapsed from D to now, "%02d:%02d:%02d" (hours not reduced modulo 24)
};

enum class CalendarComponent { year, month, weekOfYear, day, hour, minute, second };

// Dates to text, and distances from a date to now in one calendar component: whole units, truncated toward
// zero, positive for a past date.
class DateFormatting
{
public:
    static int since(const QDateTime& date, CalendarComponent component, const QDateTime& now = current());
    static int yearsSince(const QDateTime& date, const QDateTime& now = current());
    static int monthsSince(const QDateTime& date, const QDateTime& now = current());
    static int weeksSince(const QDateTime& date, const QDateTime& now = current());
    static int daysSince(const QDateTime& date, const QDateTime& now = current());
    static int hoursSince(const QDateTime& date, const QDateTime& now = current());
    static int minutesSince(const QDateTime& date, const QDateTime& now = current());
    static int secondsSince(const QDateTime& date, const QDateTime& now = current());
    static bool isYesterday(const QDateTime& date, const QDateTime& now = current());

    static QString formatted(const QDateTime& date, DateFormat format, const QDateTime& now = current());
    static QString convertTime(const QDateTime& date, bool padded, const QDateTime& now = current());

    // The current time (or `input` parsed) as "yyyy-MM-dd HH:mm:ss" in the named zone (the system's when the
    // name is no zone); an input that does not parse comes back unchanged.
    static QString serverTimestamp(const std::optional<QString>& input, const QString& localeIdentifier,
            const QString& timeZoneIdentifier, const QDateTime& now = current());

    static QDateTime current() { return QDateTime::currentDateTime(); }
};

// The same for a date string as the backend writes it ("yyyy-MM-dd HH:mm:ss"): every text is "" and every
// age test false when the string does not parse.
class ServerDate
{
public:
    static constexpr const char* pattern = "yyyy-MM-dd HH:mm:ss";

    static std::optional<QDateTime> parse(const QString& text);
    static QString reformatted(const QString& text, DateFormat format,
            const QDateTime& now = DateFormatting::current());
    static QString convertTime(const QString& text, bool padded,
            const QDateTime& now = DateFormatting::current());

    // now >= the parsed date plus `value` of `component`.
    static bool isPassed(const QString& text, CalendarComponent component, int value,
            const QDateTime& now = DateFormatting::current());
    static bool isPassedWeek(const QString& text, const QDateTime& now = DateFormatting::current());
    static bool isPassedSecond(const QString& text, const QDateTime& now = DateFormatting::current());
    // The parsed date lies after now and less than 86400 seconds ahead.
    static bool isWithinComingDay(const QString& text, const QDateTime& now = DateFormatting::current());
};

} // namespace ravix
