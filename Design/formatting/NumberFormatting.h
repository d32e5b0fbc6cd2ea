#pragma once

#include <QString>

#include <optional>

namespace ravix {

enum class CurrencyStyle {
    text,   // won amounts end in "원"
    symbol, // the currency symbol of the locale
};

class NumberFormatting
{
public:
    // KRW (also for an absent code): ko_KR grouping, no fraction digits, "#,##0 ¤" ("12,000 원" in the text
    // style, "12,000 ₩" in the symbol style, "-500 원"). Any other code: the en_US currency format.
    static QString currencyString(double amount, const std::optional<QString>& code, CurrencyStyle style);

    // The number with the current locale's grouping separators.
    static QString decimalString(qint64 number);
};

} // namespace ravix
