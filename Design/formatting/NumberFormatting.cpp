/*
 * Writes amounts of money and grouped integers. Won amounts are assembled by hand to put the sign
 * after the digits; other currencies go through QLocale's en_US format with a symbol from a small
 * table.
 */
#include "Design/formatting/NumberFormatting.h"

#include <QLocale>

#include <cmath>

namespace ravix {

namespace {

const QString won = QStringLiteral("KRW");

QString symbolFor(const QString& code)
{
    static const QHash<QString, QString> symbols{{QStringLiteral("USD"), QStringLiteral("$")},
            {QStringLiteral("EUR"), QStringLiteral("€")}, {QStringLiteral("JPY"), QStringLiteral("¥")},
            {QStringLiteral("GBP"), QStringLiteral("£")}, {won, QStringLiteral("₩")}};
    // A code outside the table stands for itself, with a no-break space to keep it on the amount's
    // line.
    return symbols.value(code, code + QChar(0x00A0));
}

} // namespace

QString NumberFormatting::currencyString(double amount, const std::optional<QString>& code,
        CurrencyStyle style)
{
    const QString currency = code.value_or(won);
    // Infinity and NaN come back as bare text without a currency.
    if (!std::isfinite(amount))
        return QString::number(amount);
    if (currency == won) {
        const QLocale korean(QLocale::Korean, QLocale::SouthKorea);
        const QString sign = style == CurrencyStyle::text ? QStringLiteral("원") : symbolFor(won);
        const double rounded = std::nearbyint(amount); // half to even, as the currency formatter rounds
        const QString digits = korean.toString(std::fabs(rounded), 'f', 0);
        // The sign is tested after rounding, so -0.4 becomes "0 원" without a minus.
        return (rounded < 0 ? QStringLiteral("-") : QString()) + digits + QLatin1Char(' ') + sign;
    }
    const QLocale american(QLocale::English, QLocale::UnitedStates);
    return american.toCurrencyString(amount, symbolFor(currency), 2);
}

QString NumberFormatting::decimalString(qint64 number)
{
    QLocale locale;
    // Clears the omit flag on a local copy, leaving the default locale as it was.
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(number);
}

} // namespace ravix
