/*
 * Copies a text between an isolate start and end, dropping its own controls so that none can close
 * the outer isolate early.
 */
#include "Design/formatting/IsolatedText.h"

namespace ravix {

namespace {

bool isBidiControl(QChar c)
{
    // Each control is a single UTF-16 unit, so surrogate pairs pass through whole.
    const char16_t u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

} // namespace

QString isolatedText(const QString& text)
{
    if (text.isEmpty())
        return text;
    QString isolated;
    isolated.reserve(text.size() + 2);
    isolated += QChar(0x2068);
    for (const QChar c : text)
        if (!isBidiControl(c))
            isolated += c;
    isolated += QChar(0x2069);
    return isolated;
}

} // namespace ravix
