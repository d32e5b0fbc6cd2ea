/*
 * Looks up the bundle folder, picks a font file for each requested face and hands it to Qt's font
 * database, printing how each registration went. registerFonts() ends in registerFont(), which
 * holds the checks. The printer and the set of registered files are process-wide and have no lock,
 * hence the main-thread rule.
 */
#include "Design/tokens/FontLoader.h"

#include "Design/assets/ResourceLocator.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QSet>

#include "platform/log/Log.h"

namespace ravix {

namespace {

const QString registeredPrefix = QStringLiteral("[Design] registered ");
const QString failedPrefix = QStringLiteral("[Design] unable to register font: ");

FontLoader::Printer& printer()
{
    static FontLoader::Printer current;
    return current;
}

void print(const QString& line)
{
    // An empty function counts as false, so nullptr from setPrinter() leads to the log.
    if (printer()) {
        printer()(line);
        return;
    }
    platform::Log::print(line.toStdString());
}

// Qt's font database accepts the same file twice without complaint; the registration this kit mirrors
// refuses it, so the kit remembers what it registered.
QSet<QString>& registeredFiles()
{
    static QSet<QString> files;
    return files;
}

} // namespace

std::optional<QString> FontLoader::bundleDirectory()
{
    const QString candidate = ResourceLocator::path(QString::fromLatin1(bundleName));
    if (QFileInfo(candidate).isDir())
        return candidate;
    return std::nullopt;
}

QStringList FontLoader::bundleFontFiles(const QString& bundleDirectory)
{
    const QDir dir(bundleDirectory);
    QStringList files;
    const QStringList names = dir.entryList({QStringLiteral("*.ttf")}, QDir::Files, QDir::Name);
    for (const QString& name : names)
        files << dir.absoluteFilePath(name);
    return files;
}

void FontLoader::registerFonts(const std::vector<FontType>& faces)
{
    const std::optional<QString> bundle = bundleDirectory();
    if (!bundle)
        qFatal("unable to find bundle named vantrel_Design");
    const QStringList files = bundleFontFiles(*bundle);
    if (files.isEmpty() || faces.empty())
        return;
    for (const FontType face : faces) {
        const QString rawValue = FontTypes::rawValue(face);
        for (const QString& file : files) {
            // The raw value may stand anywhere in the name, but the hyphen keeps families apart:
            // "SUIT-Bold" is not found in "SUITE-Bold.ttf".
            if (QFileInfo(file).fileName().contains(rawValue, Qt::CaseSensitive)) {
                registerFont(file);
                break;
            }
        }
    }
}

void FontLoader::registerFont(const QString& filePath)
{
    const QFileInfo info(filePath);
    // Empty for a file that does not exist, which then falls through to the isFile() test and its
    // own message. Links to one file share a canonical path and count as one.
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty() && registeredFiles().contains(canonical)) {
        print(failedPrefix
                + QStringLiteral("the font file %1 is already registered for this process")
                          .arg(info.fileName()));
        return;
    }
    if (!info.isFile()) {
        print(failedPrefix + QStringLiteral("no font file at %1").arg(info.fileName()));
        return;
    }
    // Qt returns -1 when it cannot load the file and an id of 0 or more otherwise.
    if (QFontDatabase::addApplicationFont(info.absoluteFilePath()) < 0) {
        print(failedPrefix + QStringLiteral("the file %1 holds no usable font").arg(info.fileName()));
        return;
    }
    // Recorded only after success, so a file that failed can be tried again.
    registeredFiles().insert(canonical);
    print(registeredPrefix + info.fileName());
}

void FontLoader::registerFontFiles(const QStringList& filePaths)
{
    for (const QString& file : filePaths)
        registerFont(file);
}

void FontLoader::setPrinter(Printer newPrinter)
{
    printer() = std::move(newPrinter);
}

} // namespace ravix
