/*
 * Resolves resource paths against a root chosen anew on each call: the folder set in code, else
 * the environment variable, else the executable's folder.
 */
#include "Design/ResourceLocator.h"

#include <QCoreApplication>
#include <QDir>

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

void ResourceLocator::setOverride(const QString& folder)
{
    // An empty folder removes the override; a relative one is made absolute now, so later changes
    // of working directory do not move it.
    overrideFolder() = folder.isEmpty() ? QString() : QDir(folder).absolutePath();
}

} // namespace ravix
