/*
 * Measures how far a date lies from now and turns dates into display text. DateFormatting starts
 * from a QDateTime; ServerDate first parses the backend's string and then uses the same helpers,
 * so both follow one set of rules. The since functions get their counts from componentsBetween,
 * which for days and longer units steps with addComponent until it finds the largest count that
 * fits. Nothing is remembered between calls, and passing `now` makes a result repeatable.
 */
#include "Design/formatting/DateFormatting.h"

#include <QTimeZone>

namespace ravix {

namespace {

constexpr qint64 secondsPerDay = 86400;
const QString daySuffix = QStringLiteral("일");

// Years and months are clamped to the length of the target month, so 31 January plus one month is
// the last day of February. Weeks and days keep the local clock time, while hours and minutes add
// elapsed seconds. The qint64 casts widen before the multiplication, which could otherwise
// overflow int.
QDateTime addComponent(const QDateTime& date, CalendarComponent component, int amount)
{
    switch (component) {
    case CalendarComponent::year:
        return date.addYears(amount);
    case CalendarComponent::month:
        return date.addMonths(amount);
    case CalendarComponent::weekOfYear:
        return date.addDays(qint64(amount) * 7);
    case CalendarComponent::day:
        return date.addDays(amount);
    case CalendarComponent::hour:
        return date.addSecs(qint64(amount) * 3600);
    case CalendarComponent::minute:
        return date.addSecs(qint64(amount) * 60);
    case CalendarComponent::second:
        return date.addSecs(amount);
    }
    return date;
}

// A first guess from the calendar dates alone, ignoring the time of day and, for months and years,
// the smaller fields. From 31 January to 1 February it gives 1 month although no whole month has
// passed; componentsBetween corrects it.
int estimate(const QDateTime& from, const QDateTime& to, CalendarComponent component)
{
    const QDate a = from.date();
    const QDate b = to.date();
    switch (component) {
    case CalendarComponent::year:
        return b.year() - a.year();
    case CalendarComponent::month:
        return (b.year() - a.year()) * 12 + b.month() - a.month();
    case CalendarComponent::weekOfYear:
        return int(a.daysTo(b) / 7);
    default:
        return int(a.daysTo(b));
    }
}

// Whole calendar units from `from` to `to`, truncated toward zero. Days and longer units step in local
// calendar time (a day across a clock change is still one day); hours and shorter count elapsed seconds.
int componentsBetween(const QDateTime& from, const QDateTime& to, CalendarComponent component)
{
    const qint64 seconds = from.secsTo(to);
    switch (component) {
    case CalendarComponent::hour:
        return int(seconds / 3600);
    case CalendarComponent::minute:
        return int(seconds / 60);
    case CalendarComponent::second:
        return int(seconds);
    default:
        break;
    }
    int n = estimate(from, to, component);
    // Lowers the guess while it overshoots `to`, then raises it while one more unit still fits.
    // From 31 January 10:00 to 1 March 09:00 the guess is 2 months; that lands on 31 March, so it
    // drops to 1.
    if (from <= to) {
        n = qMax(n, 0);
        while (n > 0 && addComponent(from, component, n) > to)
            --n;
        while (addComponent(from, component, n + 1) <= to)
            ++n;
    } else {
        // The mirror image for a `to` in the past, so that rounding still goes toward zero. From
        // 10 May 12:00 to 8 May 13:00 the guess of -2 days overshoots by an hour and becomes -1.
        n = qMin(n, 0);
        while (n < 0 && addComponent(from, component, n) < to)
            ++n;
        while (addComponent(from, component, n - 1) >= to)
            --n;
    }
    return n;
}

enum class Side { date, string };

QString relativeText(const QDateTime& date, DateFormat format, Side side, const QDateTime& now)
{
    // daysSince is positive for a past date; the minus sign makes the time still to come positive.
    const int days = -DateFormatting::daysSince(date, now);
    if (format == DateFormat::relativeDay)
        return QString::number(days) + daySuffix;
    if (days >= 1)
        return QString::number(days) + daySuffix;
    const int hours = -DateFormatting::hoursSince(date, now);
    // The remainder after whole hours: 3 hours 25 minutes ahead is 205 minutes, and 205 % 60
    // leaves 25.
    const int minutes = -DateFormatting::minutesSince(date, now) % 60;
    if (format == DateFormat::relativeDateTime) {
        // A date in the past, or less than a minute ahead, has neither part above zero and ends as
        // "00:00".
        if (minutes > 0 || hours > 0)
            return QString::asprintf("%02d:%02d", hours, minutes);
        return QStringLiteral("00:00");
    }
    if (side == Side::date)
        return QString::asprintf("%02d시 %02d분", hours, minutes);
    // Backend strings read as an unpadded duration: "3시간 5분", where a QDateTime gives "03시 05분".
    return QString::asprintf("%01d시간 %01d분", hours, minutes);
}

QString format(const QDateTime& date, DateFormat format, Side side, const QDateTime& now)
{
    switch (format) {
    case DateFormat::relativeDay:
    case DateFormat::relativeDateTime:
    case DateFormat::relativeDateTimeLocalized:
        return relativeText(date, format, side, now);
    case DateFormat::convertHyhpenDate:
        return date.toString(QStringLiteral("yyyy-MM-dd"));
    case DateFormat::convertDotDate:
        return date.toString(QStringLiteral("yyyy.MM.dd"));
    case DateFormat::convertDotFullDate:
        return date.toString(QStringLiteral("yyyy.MM.dd HH:mm:ss"));
    case DateFormat::convertLocalDate:
        return date.toString(QStringLiteral("yyyy년 MM월 dd일"));
    case DateFormat::convertTime:
        return DateFormatting::convertTime(date, true, now);
    }
    // Reached only by a value that is no DateFormat enumerator; the switch has no default, so
    // compilers can warn when a new one is not handled.
    return {};
}

} // namespace

int DateFormatting::since(const QDateTime& date, CalendarComponent component, const QDateTime& now)
{
    // The argument order sets the sign: counting from `date` to `now` makes past dates positive.
    return componentsBetween(date, now, component);
}

int DateFormatting::yearsSince(const QDateTime& date, const QDateTime& now)
{
    return since(date, CalendarComponent::year, now);
}

int DateFormatting::monthsSince(const QDateTime& date, const QDateTime& now)
{
    return since(date, CalendarComponent::month, now);
}

int DateFormatting::weeksSince(const QDateTime& date, const QDateTime& now)
{
    return since(date, CalendarComponent::weekOfYear, now);
}

int DateFormatting::daysSince(const QDateTime& date, const QDateTime& now)
{
    return since(date, CalendarComponent::day, now);
}

int DateFormatting::hoursSince(const QDateTime& date, const QDateTime& now)
{
    return since(date, CalendarComponent::hour, now);
}

int DateFormatting::minutesSince(const QDateTime& date, const QDateTime& now)
{
    return since(date, CalendarComponent::minute, now);
}

int DateFormatting::secondsSince(const QDateTime& date, const QDateTime& now)
{
    return since(date, CalendarComponent::second, now);
}

bool DateFormatting::isYesterday(const QDateTime& date, const QDateTime& now)
{
    // Compares calendar days, not 24-hour spans: 23:50 seen at 00:05 is yesterday, although
    // daysSince gives 0.
    return date.toLocalTime().date() == now.toLocalTime().date().addDays(-1);
}

QString DateFormatting::formatted(const QDateTime& date, DateFormat dateFormat, const QDateTime& now)
{
    return format(date, dateFormat, Side::date, now);
}

QString DateFormatting::convertTime(const QDateTime& date, bool padded, const QDateTime& now)
{
    // Hours take everything above the minutes and never roll into days: 90061 seconds give
    // "25:01:01", or "25:1:1" without padding.
    const qint64 t = date.secsTo(now);
    const int hours = int(t / 3600);
    const int minutes = int((t % 3600) / 60);
    const int seconds = int(t % 60);
    return padded ? QString::asprintf("%02d:%02d:%02d", hours, minutes, seconds)
                  : QString::asprintf("%01d:%01d:%01d", hours, minutes, seconds);
}

QString DateFormatting::serverTimestamp(const std::optional<QString>& input, const QString& localeIdentifier,
        const QString& timeZoneIdentifier, const QDateTime& now)
{
    Q_UNUSED(localeIdentifier) // the pattern holds digits only: every locale writes it alike
    const QTimeZone named(timeZoneIdentifier.toUtf8());
    const QTimeZone zone = named.isValid() ? named : QTimeZone::systemTimeZone();
    const QString pattern = QString::fromLatin1(ServerDate::pattern);
    // Without an input the current moment is converted, so the clock time shown is the one in
    // `zone`.
    if (!input)
        return now.toTimeZone(zone).toString(pattern);
    const QDateTime parsed = QDateTime::fromString(*input, pattern);
    if (!parsed.isValid())
        return *input;
    // Here the parsed clock time is placed in the zone, not converted to it, so 08:00:00 normally
    // comes back as 08:00:00.
    return QDateTime(parsed.date(), parsed.time(), zone).toString(pattern);
}

std::optional<QDateTime> ServerDate::parse(const QString& text)
{
    const QDateTime parsed = QDateTime::fromString(text, QString::fromLatin1(pattern));
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

QString ServerDate::reformatted(const QString& text, DateFormat dateFormat, const QDateTime& now)
{
    const auto date = parse(text);
    if (!date)
        return {};
    // Side::string matters just for relativeDateTimeLocalized; the other formats give the same
    // text as DateFormatting::formatted.
    return format(*date, dateFormat, Side::string, now);
}

QString ServerDate::convertTime(const QString& text, bool padded, const QDateTime& now)
{
    const auto date = parse(text);
    return date ? DateFormatting::convertTime(*date, padded, now) : QString();
}

bool ServerDate::isPassed(const QString& text, CalendarComponent component, int value, const QDateTime& now)
{
    const auto date = parse(text);
    // The limit itself counts as passed. The limit is found by adding to the date, so month
    // lengths and clock changes are taken into account.
    return date && now >= addComponent(*date, component, value);
}

bool ServerDate::isPassedWeek(const QString& text, const QDateTime& now)
{
    return isPassed(text, CalendarComponent::day, 7, now);
}

bool ServerDate::isPassedSecond(const QString& text, const QDateTime& now)
{
    return isPassed(text, CalendarComponent::second, 1, now);
}

bool ServerDate::isWithinComingDay(const QString& text, const QDateTime& now)
{
    const auto date = parse(text);
    // Both ends are excluded: a date equal to now, or exactly 86400 seconds ahead, gives false,
    // and 86399 seconds ahead gives true.
    return date && *date > now && now > date->addSecs(-secondsPerDay);
}

} // namespace ravix
