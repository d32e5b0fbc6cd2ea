/*
 * Decides whether the backend's version calls for an update, runs the update check against the
 * feed named in the version answer, and maps the check's outcome to a popup text. The three steps
 * share no state: the caller carries the version answer into checkForUpdate() and its outcome into
 * updateResultText().
 */
#include "RAVIX/core/Root/UpdateManager.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QUrl>

#include "RAVIX/core/Common/AppInfo.h"
#include "api_client/APIManager.h"
#include "platform/log/Log.h"
#include "platform/update/VersionNumber.h"

namespace ravix {

namespace {

const platform::Logger& logger()
{
    // Made at the first call instead of during static initialisation, and kept until the process
    // ends.
    static const platform::Logger instance("RAVIX", "Update");
    return instance;
}

} // namespace

bool isNeedUpdate(const std::string& backendVersion, const std::optional<std::string>& runningVersion)
{
    // Without a known running version there is nothing to compare, so no update is called for. The
    // order of the arguments matters: swapped, an older backend version would count as an update.
    return runningVersion && platform::isNewerVersion(backendVersion, *runningVersion);
}

bool isNeedUpdate(const std::string& backendVersion)
{
    return isNeedUpdate(backendVersion, BundleInfo::main().shortVersion);
}

UpdateManager::UpdateManager()
    : UpdateManager(platform::UpdateSettings::builtIn())
{
}

UpdateManager::UpdateManager(platform::UpdateSettings settings)
    : m_settings(std::move(settings))
{
}

UpdateManager::~UpdateManager() = default;

QCoro::Task<platform::UpdateOutcome> UpdateManager::checkForUpdate(AppVersionModel info)
{
    // A missing feed counts as up to date and not as a failure, so the member ends up with the
    // text for "Popup_Update_None".
    if (!info.filePath) {
        logger().info("the version answer names no update feed: nothing to check");
        co_return platform::UpdateOutcome{platform::UpdateOutcome::Result::UpToDate,
                QStringLiteral("The version answer names no update feed."), {}, {}};
    }
    // Set only when a feed is named; an answer without one leaves the address of an earlier check
    // in place.
    m_appcastURL = info.filePath;
    logger().debug("update feed: " + *m_appcastURL);
    // Everything the check needs is handed over here; this object is not touched after the first wait.
    // The process's network session outlives every check.
    co_return co_await platform::checkForUpdate(QPointer<QNetworkAccessManager>(APIManager::sharedSession()),
            QUrl(QString::fromStdString(*info.filePath)), m_settings);
}

UpdateResultText updateResultText(const platform::UpdateOutcome& outcome)
{
    using Result = platform::UpdateOutcome::Result;
    switch (outcome.result) {
    case Result::Opened:
        return {QStringLiteral("Popup_Update_Opened"), {}};
    case Result::OpenFailed:
        // The one outcome with a detail: the package's path goes along, so the popup can name the
        // file that did not open.
        return {QStringLiteral("Popup_Update_Open_Failed"), outcome.packagePath};
    case Result::UpToDate:
        return {QStringLiteral("Popup_Update_None"), {}};
    case Result::NotConfigured:
        return {QStringLiteral("Popup_Update_Unavailable"), {}};
    case Result::FeedFailed:
    case Result::PackageFailed:
        return {QStringLiteral("Popup_Update_Failed"), {}};
    // These outcomes are grouped apart from the failed ones above: a Downgrade, for instance,
    // leaves the switch and gives "Popup_Update_Refused". They are listed without a default, so a
    // compiler can point out a new result that has no text yet.
    case Result::NotSecure:
    case Result::FeedInvalid:
    case Result::Downgrade:
    case Result::SignatureMissing:
    case Result::SignatureInvalid:
        break;
    }
    return {QStringLiteral("Popup_Update_Refused"), {}};
}

} // namespace ravix
