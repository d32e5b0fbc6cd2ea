/*
 * Plain structs that each pair their members with column names, from which StoredRow derives the
 * schema and the conversion to and from row values. Values travel by position, so the order in
 * columns() is the order in which a row is selected, bound and read back. Optional members become
 * nullable TEXT columns; the flags and the number become NOT NULL integers.
 */
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "RAVIX/core/Storage/StoredRow.h"

namespace ravix {

// The tables of the local database "UserInfo", one record each: its members and, once, its columns.

// The last service connected.
struct ServiceRecord
{
    std::optional<QString> connectType;
    std::optional<QString> endDate;
    // Not optional, so a value that was never set is stored as 0 and cannot be told from a real 0.
    qint64 no = 0;
    std::optional<QString> payType;
    std::optional<QString> publicIP;
    std::optional<QString> serviceEndedYn;
    std::optional<QString> serviceType;
    std::optional<QString> subID;

    static constexpr char tableName[] = "Service";
    static constexpr auto columns()
    {
        return std::tuple{column("connectType", &ServiceRecord::connectType),
                column("endDate", &ServiceRecord::endDate), column("no", &ServiceRecord::no),
                column("payType", &ServiceRecord::payType), column("publicIP", &ServiceRecord::publicIP),
                column("serviceEndedYn", &ServiceRecord::serviceEndedYn),
                column("serviceType", &ServiceRecord::serviceType), column("subID", &ServiceRecord::subID)};
    }
};

// The member's settings.
struct Setting
{
    bool autoLogin = false;
    bool saveID = false;
    // Held as std::string but stored through QString, so the bytes are taken as UTF-8.
    std::optional<std::string> shortcutConnect;
    std::optional<std::string> shortcutDisconnect;

    // Compares all four members; an absent shortcut differs from an empty one.
    bool operator==(const Setting&) const = default;

    static constexpr char tableName[] = "Setting";
    static constexpr auto columns()
    {
        return std::tuple{column("autoLogin", &Setting::autoLogin), column("saveID", &Setting::saveID),
                column("shortcutConnect", &Setting::shortcutConnect),
                column("shortcutDisconnect", &Setting::shortcutDisconnect)};
    }
};

// The logged-in member.
struct UserRecord
{
    // An ordinary text column: updates and deletions find the row by its rowid, not by this value.
    std::optional<QString> id;
    std::optional<QString> memberType;

    static constexpr char tableName[] = "User";
    static constexpr auto columns()
    {
        return std::tuple{column("id", &UserRecord::id), column("memberType", &UserRecord::memberType)};
    }
};

using ServiceObject = StoredRow<ServiceRecord>;
using SettingObject = StoredRow<Setting>;
using UserObject = StoredRow<UserRecord>;

// The store's tables, in the order its schema makes them.
const std::vector<const EntityDescription*>& storeEntities();

} // namespace ravix
