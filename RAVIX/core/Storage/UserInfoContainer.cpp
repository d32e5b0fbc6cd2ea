/*
 * Makes a separate CoreDataManager for the path, owned by the caller.
 */
#include "RAVIX/core/Storage/UserInfoContainer.h"

namespace ravix {

std::unique_ptr<CoreDataManager> makeUserInfoContainer(const QString& path)
{
    return std::make_unique<CoreDataManager>(path);
}

} // namespace ravix
