#pragma once

#include <optional>
#include <string>

#include "api_client/AppVersionModel.h"

namespace ravix {

// True when `backendVersion` is newer than `runningVersion`: compared position by position as
// numbers, a missing position counting as 0. A text that is no release number, or an absent running
// version, is never newer.
bool isNeedUpdate(const std::string& backendVersion, const std::optional<std::string>& runningVersion);
// The same against this application's own short version.
bool isNeedUpdate(const std::string& backendVersion);

// Hands the update feed of a version answer to the updater when the member accepts the update popup.
// One per splash screen model.
class UpdateManager
{
public:
    virtual ~UpdateManager() = default;

    // Starts one update check with the answer's feed address; nothing without one.
    virtual void checkForUpdate(AppVersionModel info);

    const std::optional<std::string>& appcastURL() const { return m_appcastURL; }

protected:
    std::optional<std::string> m_appcastURL;
};

} // namespace ravix
