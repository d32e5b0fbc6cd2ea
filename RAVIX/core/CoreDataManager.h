#pragma once

#include <QString>
#include <QSqlDatabase>
#include <QVariantList>

#include <optional>
#include <string>

#include "api_client/ServiceModel.h"
#include "platform/log/Log.h"

namespace ravix {

// The member's settings as the store keeps them.
struct Setting
{
    bool autoLogin = false;
    bool saveID = false;
    std::optional<std::string> shortcutConnect;
    std::optional<std::string> shortcutDisconnect;

    bool operator==(const Setting&) const = default;
};

// The local database "UserInfo": the logged-in member (User), the member's settings (Setting) and the
// last connected service (Service), one row each in practice. A SQLite file with a schema version
// (PRAGMA user_version); every value goes in through bound parameters.
//
// A file that cannot be opened or read as this store (damaged, not a database, an unknown or newer
// schema) is moved aside beside itself with the time in its name and a new store is made, so that the
// application starts; both are logged. A file another process holds locked is waited for (kBusyTimeout
// per statement) and never moved aside: it stays this run's store and is checked on first use that finds
// it free. A file the member made read-only is used read-only and left so (logged). When not even a new
// file can be made, or the store's folder (or the folder a link there leads to) is someone else's or
// writable by others, the store lives in memory for this run. Operations never throw: a failure goes to
// the debug log and the caller gets an empty result. Main thread only.
class CoreDataManager
{
public:
    static constexpr char kStoreName[] = "UserInfo";
    static constexpr int kSchemaVersion = 1;
    static constexpr int kBusyTimeoutMs = 2000;

    // Opens (or makes) the store at `path`.
    explicit CoreDataManager(QString path);
    ~CoreDataManager();
    CoreDataManager(const CoreDataManager&) = delete;
    CoreDataManager& operator=(const CoreDataManager&) = delete;

    // <XDG data home>/RAVIX/UserInfo.sqlite.
    static QString defaultPath();

    const QString& path() const { return m_path; }
    bool isInMemory() const { return m_inMemory; }
    bool isReadOnly() const { return m_readOnly; }
    // Whether what is stored outlives this run (not in memory, not read-only).
    bool isPersistent() const { return !m_inMemory && !m_readOnly; }
    // Where a store that could not be opened was moved this run, if one was.
    const std::optional<QString>& movedAsidePath() const { return m_movedAside; }

    // Service: the first row by subID; absent texts were stored as "" and come back as "".
    std::optional<ServiceModel> fetchService();
    void saveService(const ServiceModel& service); // replaces every row

    // User.
    std::optional<std::string> fetchUserID();
    std::optional<std::string> fetchUserMemberType();
    void saveUser(const std::optional<std::string>& id, const std::optional<std::string>& memberType);
    void deleteAllUsers();

    // Setting: the first row by saveID; the setters make the row when there is none and say whether the
    // value was stored.
    std::optional<Setting> fetchSetting();
    bool setAutoLogin(bool value);
    bool setSaveID(bool value);
    bool setShortcutConnect(const std::optional<std::string>& value); // nothing: no key stored
    bool setShortcutDisconnect(const std::optional<std::string>& value);
    // Save ID and auto-login, and with `withShortcuts` both shortcuts, in one transaction: all or none.
    bool saveSetting(const Setting& setting, bool withShortcuts);

private:
    bool openFile();
    bool prepareSchema(QString& why, bool& busy);
    // The schema check a lock kept from the start, done now; false while the file is still locked or when
    // it is not this store.
    bool ready();
    void moveAside(const QString& why);
    void openInMemory();
    std::optional<std::string> fetchUserField(const char* column);
    bool updateSetting(const char* column, const QVariant& value);
    // Every row of `table` replaced by the one `insert` makes with `values`, in one transaction.
    void replaceRows(const char* table, const char* insert, const QVariantList& values);
    void logDebug(const std::string& text) const;

    QString m_path;
    QString m_connectionName;
    bool m_inMemory = false;
    bool m_readOnly = false;
    bool m_unchecked = false; // opened while locked: the schema is checked on first use
    std::optional<QString> m_movedAside;
    platform::Logger m_logger{"RAVIX", "CoreData"};
};

} // namespace ravix
