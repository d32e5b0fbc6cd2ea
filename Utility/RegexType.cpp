/*
 * Holds the input patterns and matches texts against them. A RegexType picks its pattern by kind
 * and passes it to isMatch, which compiles the expression on each call; isValidEmail stands apart
 * with its own expression, compiled once.
 */
#include "Utility/RegexType.h"

#include <QRegularExpression>

namespace ravix {

namespace {

// The patterns are written for a Unicode-aware engine: \d stands for any decimal digit.
const QString kUserID = QStringLiteral(R"(^(?=.*[a-z])(?=.*\d)[a-z0-9]{6,20}$)");
// The lookaheads demand at least one letter, one digit and one listed symbol, in any order; the
// last class then limits characters and length. "abc123!@" passes, "abcd1234" lacks a symbol.
const QString kUserPassword =
        QStringLiteral(R"(^(?=.*[a-zA-Z])(?=.*[0-9])(?=.*[!@#$%^&])[a-zA-Z0-9!@#$%^&]{8,12}$)");
const QString kName = QStringLiteral(u"^[가-힣a-zA-Z]{2,20}$");
const QString kEmail = QStringLiteral(R"(^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}$)");
// Digits only, no separators: "01012345678" reads as 01, 0, 1234, 5678.
const QString kPhone = QStringLiteral(R"(^01(?:0|1|[6-9])?(?:\d{3}|\d{4})?\d{4}$)");
const QString kSubID = QStringLiteral(R"(^[a-z0-9]{4,16}$)");
const QString kSubIDPassword = QStringLiteral(R"(^[a-zA-Z0-9!@#$%^&]{4,16}$)");
// Lists upper-case letters only and relies on the case-insensitive option in isValidEmail.
const QString kValidEmail = QStringLiteral(R"(^[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}$)");

} // namespace

RegexType::RegexType(Kind kind, QString format)
    : m_kind(kind)
    , m_format(std::move(format))
{
}

RegexType RegexType::pattern(QString format)
{
    return RegexType(Kind::pattern, std::move(format));
}

QString RegexType::regularExpression() const
{
    // Without a default branch, a compiler can warn about a new kind that has no pattern here.
    switch (m_kind) {
    case Kind::pattern:
        return m_format;
    case Kind::userID:
        return kUserID;
    case Kind::userPassword:
        return kUserPassword;
    case Kind::name:
        return kName;
    case Kind::email:
        return kEmail;
    case Kind::phone:
        return kPhone;
    case Kind::subID:
        return kSubID;
    case Kind::subIDPassword:
        return kSubIDPassword;
    }
    return {};
}

bool RegexType::isValid(const QString& text) const
{
    return isMatch(regularExpression(), text);
}

bool isMatch(const QString& pattern, const QString& text)
{
    // Anchoring makes a caller's unanchored pattern cover the whole text as well.
    const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern),
            QRegularExpression::UseUnicodePropertiesOption);
    // A pattern that does not compile matches nothing.
    return expression.isValid() && expression.match(text).hasMatch();
}

bool isValidEmail(const QString& text)
{
    static const QRegularExpression expression(kValidEmail,
            QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return expression.isValid() && expression.match(text).hasMatch();
}

} // namespace ravix
