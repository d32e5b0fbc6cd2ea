#pragma once

#include <QObject>
#include <QString>
#include <QSqlDatabase>
#include <QTimer>
#include <QVariantList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RAVIX/core/Storage/BackgroundContext.h"
#include "RAVIX/core/Storage/ManagedObjectContext.h"
#include "RAVIX/core/Storage/StoredRecords.h"
#include "api_client/ServiceModel.h"
#include "platform/log/Log.h"

namespace ravix {

// The local database "UserInfo": the logged-in member (User), the member's settings (Setting) and the
// last connected service (Service), one row each in practice. A SQLite file with a schema version
// (PRAGMA user_version); every value goes in through bound parameters.
//
// A file that cannot be opened or read as this store (damaged, not a database, an unknown or newer
// schema) is moved aside beside itself with the time in its name and a new store is made, so that the
// application starts; both are logged. A file another process holds locked when it is opened is never
// moved aside: it stays this run's store, isWaiting() says so, and it is waited for in the background
// (checked every kLockCheckInterval, and at each use, without waiting for the lock) until it is free and
// checked, which freed() tells; until then nothing is read from it or written to it. A lock taken later is
// waited for kBusyTimeoutMs per statement. A file the member made read-only is used read-only and left so
// (logged). When not even a new file can be made, or the store's folder (or the folder a link there leads
// to) is someone else's or writable by others, the store lives in memory for this run. Operations never
// throw: a failure goes to the debug log and the caller gets an empty result. Main thread only (the
// background context's threads follow the rules in BackgroundContext.h).
class CoreDataManager : public QObject
{
    Q_OBJECT

public:
    static constexpr char kStoreName[] = "UserInfo";
    static constexpr int kSchemaVersion = 1;
    static constexpr int kBusyTimeoutMs = 2000;
    // How long opening waits for another program's lock before it leaves the wait to the background.
    static constexpr int kOpenBusyTimeoutMs = 200;
    static constexpr std::chrono::milliseconds kLockCheckInterval{1000};

    // When the file is opened: at once, or (the application's start) at open() or the first use, whichever
    // comes first, so that the first frame does not wait for SQLite.
    enum class Opening {
        now,
        later,
    };

    // Opens (or makes) the store at `path`, now or later.
    explicit CoreDataManager(QString path, Opening opening = Opening::now);
    ~CoreDataManager() override;
    CoreDataManager(const CoreDataManager&) = delete;
    CoreDataManager& operator=(const CoreDataManager&) = delete;

    // <XDG data home>/RAVIX/UserInfo.sqlite.
    static QString defaultPath();

    const QString& path() const { return m_path; }
    // Opens the store made with Opening::later; nothing once it is open.
    void open();
    // open() has run (now or later); storeOpened() tells when it does.
    bool isOpen() const { return m_open; }

    bool isInMemory() const { return opened().m_inMemory; }
    bool isReadOnly() const { return opened().m_readOnly; }
    // Whether what is stored outlives this run (not in memory, not read-only).
    bool isPersistent() const { return !isInMemory() && !isReadOnly(); }
    // Where a store that could not be opened was moved this run, if one was.
    const std::optional<QString>& movedAsidePath() const { return opened().m_movedAside; }
    // Another program held the store locked when it was opened, and it has not been free since: what it
    // holds is not known yet. Does not open the store.
    bool isWaiting() const { return m_waiting; }

    // ---- the generic layer -------------------------------------------------------------------------
    // Over the view context (this thread's connection); the typed operations below are built on it.
    ManagedObjectContext& viewContext();
    // Writes the view context's changes; a failure goes to the debug log and the changes stay for the next
    // save. The bool form says whether it stored them.
    void save() { saveChanges(); }
    bool saveChanges();
    // Every object of the entity the request selects; a failure goes to the debug log and gives none.
    template <typename Entity>
    std::vector<std::shared_ptr<Entity>> fetch(const FetchRequest& request = {})
    {
        try {
            return viewContext().fetch<Entity>(request);
        } catch (const DataError& error) {
            logDebug(std::string("[CoreData] fetch error: ") + error.what());
            return {};
        }
    }
    // Deletes the object, then save().
    void deleteObject(const std::shared_ptr<ManagedObject>& object);
    // Deletes every row of the entity in the store at once (objects already fetched are not told), then
    // save(); false, logged, when it could not.
    template <typename Entity>
    bool deleteAll()
    {
        return deleteAllRows(Entity::description());
    }
    // A new object of the entity in the view context, not yet saved.
    template <typename Entity>
    std::shared_ptr<Entity> create()
    {
        return viewContext().create<Entity>();
    }

    // The asynchronous twins run on the background context's queue (its own thread and connection for a
    // store in a file). Their objects belong to that context: change them only before handing them back
    // to saveAsync() or deleteAsync(). saveAsync() and deleteAllAsync() throw DataError on failure.
    QCoro::Task<> saveAsync();
    template <typename Entity>
    QCoro::Task<std::vector<std::shared_ptr<Entity>>> fetchAsync(FetchRequest request = {})
    {
        const platform::Logger logger = m_logger;
        return backgroundContext().run([request = std::move(request), logger](ManagedObjectContext& context) {
            try {
                return context.fetch<Entity>(request);
            } catch (const DataError& error) {
                logger.debug(std::string("[CoreData] fetch error: ") + error.what());
                return std::vector<std::shared_ptr<Entity>>{};
            }
        });
    }
    QCoro::Task<> deleteAsync(std::shared_ptr<ManagedObject> object);
    template <typename Entity>
    QCoro::Task<> deleteAllAsync()
    {
        return deleteAllRowsAsync(Entity::description());
    }
    template <typename Entity>
    QCoro::Task<std::shared_ptr<Entity>> createAsync()
    {
        return backgroundContext().run(
                [](ManagedObjectContext& context) { return context.create<Entity>(); });
    }

    // ---- the typed operations ------------------------------------------------------------------------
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

signals:
    // open() has run: the store, or the one in memory, is there (a locked one is still waited for).
    void storeOpened();
    // The store that was waited for is free and checked: what it holds can be read now.
    void freed();

private:
    const CoreDataManager& opened() const
    {
        const_cast<CoreDataManager*>(this)->open();
        return *this;
    }
    bool openFile();
    bool prepareSchema(QString& why, bool& busy);
    // The schema check a lock kept from the start, done now without waiting for the lock; false while the
    // file is still locked or when it is not this store.
    bool ready();
    void checkWaitingStore();
    void setBusyTimeout(int milliseconds);
    void moveAside(const QString& why);
    void openInMemory();
    void logDebug(const std::string& text) const;
    bool deleteAllRows(const EntityDescription& entity);
    QCoro::Task<> deleteAllRowsAsync(const EntityDescription& entity);
    BackgroundContext& backgroundContext();
    // The Setting row of fetchSetting(), or a new one, changed by `change` and saved.
    bool changeSetting(const std::function<void(SettingObject&)>& change);

    QString m_path;
    QString m_connectionName;
    bool m_open = false;
    bool m_inMemory = false;
    bool m_readOnly = false;
    bool m_unchecked = false; // opened while locked: the schema is checked once it is free
    bool m_waiting = false;   // and still locked as far as this run knows
    QTimer m_lockCheck;
    std::optional<QString> m_movedAside;
    platform::Logger m_logger{"RAVIX", "CoreData"};
    std::unique_ptr<ManagedObjectContext> m_viewContext;
    std::unique_ptr<BackgroundContext> m_backgroundContext; // made on first use
};

} // namespace ravix
