#pragma once

#include <QString>

#include <memory>

#include "RAVIX/core/Storage/CoreDataManager.h"

namespace ravix {

// A container of the local database set up on its own, exactly as the database manager sets up its own:
// the store "UserInfo" at `path` (moved aside and made anew when it is not this store, in memory when no
// file can be made), its view context and its background context. The application uses the manager
// that start-up makes.
std::unique_ptr<CoreDataManager> makeUserInfoContainer(const QString& path = CoreDataManager::defaultPath());

} // namespace ravix
