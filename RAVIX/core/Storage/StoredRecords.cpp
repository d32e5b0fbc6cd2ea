/*
 * Builds one list of pointers to the static table descriptions on first use and shares it
 * afterwards.
 */
#include "RAVIX/core/Storage/StoredRecords.h"

namespace ravix {

const std::vector<const EntityDescription*>& storeEntities()
{
    static const std::vector<const EntityDescription*> entities{&ServiceObject::description(),
            &SettingObject::description(), &UserObject::description()};
    return entities;
}

} // namespace ravix
