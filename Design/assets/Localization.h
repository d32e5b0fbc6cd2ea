#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace ravix {

// The user-visible texts, looked up by key in the string tables beside the executable
// (Localizable/<language>.json: one JSON object of key → text). A key without an entry comes back unchanged.
class Localization
{
public:
    static constexpr const char* folderName = "Localizable";

    // The text for `key` in the current language's table; `key` itself when the table has none.
    static QString localized(const QString& key);
    static QString localized(const QString& key, const QString& comment); // the comment is for translators

    // "ko" or "en": Korean when the system's first UI language is Korean, else English, unless set.
    static QString language();
    static void setLanguage(const QString& language); // empty: back to the system's choice
    static QStringList languages();                   // the tables that exist

    // The whole table of one language (empty when it is missing or not a JSON object). Cached per language.
    static const QHash<QString, QString>& table(const QString& language);
    static void reload(); // forget cached tables (tests that change the resource root)

    // The user-perceived characters of `text` joined with U+200B, so a line may break anywhere.
    static QString wrapAnywhere(const QString& text);
};

} // namespace ravix
