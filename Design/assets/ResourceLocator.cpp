/*
 * Picks the resource folder and reads string tables from it. The root is worked out anew on each
 * call, the override winning over the environment variable and that over the executable's folder,
 * so a change applies to the next lookup but not to tables that callers have cached.
 */
#include "Design/assets/ResourceLocator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "platform/json/Json.h"

namespace ravix {

namespace {

QString& overrideFolder()
{
    static QString folder;
    return folder;
}

} // namespace

QString ResourceLocator::resourceRoot()
{
    if (!overrideFolder().isEmpty())
        return overrideFolder();
    const QString fromEnvironment = qEnvironmentVariable(overrideVariable);
    if (!fromEnvironment.isEmpty())
        return QDir(fromEnvironment).absolutePath();
    return QCoreApplication::applicationDirPath();
}

QString ResourceLocator::path(const QString& relative)
{
    return QDir(resourceRoot()).absoluteFilePath(relative);
}

QHash<QString, QString> ResourceLocator::stringTable(const QString& relative)
{
    QHash<QString, QString> table;
    QFile file(path(relative));
    if (!file.open(QIODevice::ReadOnly))
        return table;
    const QByteArray text = file.readAll();
    const auto document =
            json::parse(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    if (!document || !document->is_object())
        return table;
    // Members that are not strings are skipped: {"a":"x","b":3} yields just "a".
    for (const auto& [key, value] : document->items()) {
        if (value.is_string())
            table.insert(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
    }
    return table;
}

void ResourceLocator::setOverride(const QString& folder)
{
    // A relative folder is made absolute now, so a later change of working directory does not move
    // it.
    overrideFolder() = folder.isEmpty() ? QString() : QDir(folder).absolutePath();
}

} // namespace ravix
