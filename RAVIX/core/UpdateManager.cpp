#include "RAVIX/core/UpdateManager.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <vector>

#include "RAVIX/core/AppInfo.h"

namespace ravix {

namespace {

std::optional<std::vector<qint64>> numbers(const std::string& version)
{
    std::vector<qint64> result;
    for (const QString& piece : QString::fromStdString(version).split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 value = piece.toLongLong(&ok);
        if (!ok)
            return std::nullopt; // "1.2-beta" is no version we can order
        result.push_back(value);
    }
    if (result.empty())
        return std::nullopt;
    return result;
}

} // namespace

bool isNeedUpdate(const std::string& backendVersion, const std::optional<std::string>& runningVersion)
{
    if (!runningVersion)
        return false;
    const auto backend = numbers(backendVersion);
    const auto running = numbers(*runningVersion);
    if (!backend || !running)
        return false;
    const std::size_t length = std::max(backend->size(), running->size());
    for (std::size_t i = 0; i < length; ++i) {
        const qint64 b = i < backend->size() ? (*backend)[i] : 0;
        const qint64 r = i < running->size() ? (*running)[i] : 0;
        if (r != b)
            return r < b;
    }
    return false;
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
