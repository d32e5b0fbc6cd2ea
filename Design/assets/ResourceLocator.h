#pragma once

#include <QHash>
#include <QString>

namespace ravix {

// Where the resources that are not part of the executable live: the folder of the running executable
// (the build copies them there, the install rule puts them beside the installed executable), unless the
// environment variable RAVIX_RESOURCE_DIR or setOverride() names another folder (tests).
class ResourceLocator
{
public:
    static constexpr const char* overrideVariable = "RAVIX_RESOURCE_DIR";

    static QString resourceRoot();

    // An absolute path under the resource root; the file need not exist.
    static QString path(const QString& relative);

    // The text members of the JSON object in the resource file at `relative`; empty when the file cannot be
    // read or holds no JSON object.
    static QHash<QString, QString> stringTable(const QString& relative);

    // Empty: back to the environment and the executable's folder.
    static void setOverride(const QString& folder);
};

} // namespace ravix
