/*
 * Looks up texts in per-language tables that are loaded on first use and kept in one mutex-guarded
 * state. localized() first asks language() for the current choice, then table() for that
 * language's texts. Each of the two takes the mutex itself, so neither may be called with it held.
 */
#include "Design/assets/Localization.h"

#include "Design/assets/ResourceLocator.h"

#include <QDir>
#include <QLocale>
#include <QMutex>
#include <QTextBoundaryFinder>

#include <map>

namespace ravix {

namespace {

const QString korean = QStringLiteral("ko");
const QString english = QStringLiteral("en");

struct State
{
    QMutex mutex;
    QString language;
    std::map<QString, QHash<QString, QString>> tables; // node-based: table() hands out references
};

State& state()
{
    static State s;
    return s;
}

QHash<QString, QString> load(const QString& language)
{
    return ResourceLocator::stringTable(
            QStringLiteral("%1/%2.json").arg(QLatin1String(Localization::folderName), language));
}

} // namespace

QString Localization::localized(const QString& key)
{
    const QHash<QString, QString>& texts = table(language());
    const auto it = texts.constFind(key);
    return it == texts.constEnd() ? key : it.value();
}

QString Localization::localized(const QString& key, const QString& comment)
{
    Q_UNUSED(comment)
    return localized(key);
}

QString Localization::language()
{
    {
        // The inner scope releases the mutex before the system locale is queried.
        QMutexLocker lock(&state().mutex);
        if (!state().language.isEmpty())
            return state().language;
    }
    const QStringList uiLanguages = QLocale::system().uiLanguages();
    // Only the first UI language counts: "ko-KR" first gives "ko", while "en-US" followed by
    // "ko-KR" gives "en".
    const bool wantsKorean = !uiLanguages.isEmpty() && uiLanguages.first().startsWith(korean);
    return wantsKorean ? korean : english;
}

void Localization::setLanguage(const QString& language)
{
    QMutexLocker lock(&state().mutex);
    state().language = language;
}

QStringList Localization::languages()
{
    const QDir dir(ResourceLocator::path(QString::fromLatin1(folderName)));
    QStringList result;
    const QStringList files = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    // Drops the five characters of ".json": "ko.json" becomes "ko".
    for (const QString& file : files)
        result << file.chopped(5);
    return result;
}

const QHash<QString, QString>& Localization::table(const QString& language)
{
    QMutexLocker lock(&state().mutex);
    auto it = state().tables.find(language);
    // An empty result is stored too, so a missing file is not tried again until reload().
    if (it == state().tables.end())
        it = state().tables.emplace(language, load(language)).first;
    return it->second;
}

// Destroys the tables, so a reference obtained from table() must not be used after this call.
void Localization::reload()
{
    QMutexLocker lock(&state().mutex);
    state().tables.clear();
}

QString Localization::wrapAnywhere(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    QString result;
    qsizetype start = 0;
    // Boundaries count UTF-16 units: "e", U+0301, "x" has them at 2 and 3, so the accent stays
    // with its letter and one separator goes before "x".
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end == 0)
            continue;
        if (!result.isEmpty())
            result += QChar(0x200B);
        result += text.mid(start, end - start);
        start = end;
    }
    return result;
}

} // namespace ravix
