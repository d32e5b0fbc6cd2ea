#include "RAVIX/core/UpdateManager.h"

#include "RAVIX/core/AppInfo.h"
#include "platform/update/VersionNumber.h"

namespace ravix {

bool isNeedUpdate(const std::string& backendVersion, const std::optional<std::string>& runningVersion)
{
    return runningVersion && platform::isNewerVersion(backendVersion, *runningVersion);
}

bool isNeedUpdate(const std::string& backendVersion)
{
    return isNeedUpdate(backendVersion, BundleInfo::main().shortVersion);
}

void UpdateManager::checkForUpdate(AppVersionModel info)
{
    // TODO(#17): hand the feed to the signed-package updater; until then the address is only kept.
    if (info.filePath)
        m_appcastURL = info.filePath;
}

} // namespace ravix
