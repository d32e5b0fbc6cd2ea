#pragma once

#include <QString>

namespace ravix {

// Kinds of member input, each with its pattern; a text is valid when the whole text matches,
// case-sensitively.
class RegexType
{
public:
    enum class Kind { pattern, userID, userPassword, name, email, phone, subID, subIDPassword };

    constexpr RegexType(Kind kind)
        : m_kind(kind)
    {
    }
    static RegexType pattern(QString format); // a pattern of the caller's own

    Kind kind() const { return m_kind; }
    QString regularExpression() const;
    bool isValid(const QString& text) const;

private:
    RegexType(Kind kind, QString format);

    Kind m_kind;
    QString m_format;
};

// True when the whole `text` matches `pattern`, case-sensitively.
bool isMatch(const QString& pattern, const QString& text);

// True when the anchored, case-insensitive address pattern matches within the whole text.
bool isValidEmail(const QString& text);

} // namespace ravix
