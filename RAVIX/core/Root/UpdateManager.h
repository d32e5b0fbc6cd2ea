#pragma once

#include <QCoro/QCoroTask>

#include <optional>
#include <string>

#include "api_client/AppVersionModel.h"
#include "platform/update/Updater.h"

namespace ravix {

// True when `backendVersion` is newer than `runningVersion`: compared position by position as
// numbers, a missing position counting as 0. A text that is no release number, or an absent running
// version, is never newer.
bool isNeedUpdate(const std::string& backendVersion, const std::optional<std::string>& runningVersion);
// The same against this application's own short version.
bool isNeedUpdate(const std::string& backendVersion);

// Runs the update check with the feed of a version answer when the member accepts the update popup.
// One per splash screen model. The feed address only ever comes from the backend's answer: the check
// keeps none between runs.
class UpdateManager
{
public:
    // With the application's own settings (UpdateSettings::builtIn()).
    UpdateManager();
    explicit UpdateManager(platform::UpdateSettings settings);
    virtual ~UpdateManager();

    // One update check with the answer's feed address (platform::checkForUpdate: https only, the
    // package's signature checked before the desktop opens it). An answer without a feed address
    // starts no check and ends at once. Never throws: every end is an outcome with a message for the
    // log. Nothing of this object is used once the check has started, so it may go away meanwhile.
    virtual QCoro::Task<platform::UpdateOutcome> checkForUpdate(AppVersionModel info);

    const std::optional<std::string>& appcastURL() const { return m_appcastURL; }

protected:
    std::optional<std::string> m_appcastURL;

private:
    platform::UpdateSettings m_settings;
};

// What the member reads about an outcome: the popup message's localisation key, and a detail line shown
// as it stands (the verified package's place when no program opened it; else empty).
struct UpdateResultText
{
    QString messageKey;
    QString detail;
};
UpdateResultText updateResultText(const platform::UpdateOutcome& outcome);

} // namespace ravix
