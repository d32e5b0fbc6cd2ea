/*
 * Keeps the service, user and setting records in one SQLite file, falling back to a database in
 * memory when no file can be used. Opening happens once, at construction or on first use: it
 * checks the folder, the file and its schema, and moves a writable but unusable file aside so that
 * a new one can be made. A file locked by another process is kept but marked unchecked, and a
 * timer retries until it is free. Record methods ask ready() first and then use the view context;
 * the async methods queue their work on the background context.
 */
#include "RAVIX/core/Storage/CoreDataManager.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <utility>

#include "platform/files/FileError.h"
#include "platform/files/PrivateDirectory.h"

namespace ravix {

namespace {

constexpr auto kDriver = "QSQLITE";
constexpr auto kBusyTimeoutOption = "QSQLITE_BUSY_TIMEOUT=";
constexpr auto kReadOnlyOption = ";QSQLITE_OPEN_READONLY";
constexpr auto kInMemory = ":memory:";

// Qt keeps connections in one process-wide table by name, and adding a name twice replaces the
// earlier connection. The counter gives each manager its own: UserInfo-1, UserInfo-2 and so on.
QString nextConnectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("UserInfo-%1").arg(++counter);
}

// An absent text is stored as the empty text, as the store always did.
std::optional<QString> stored(const std::optional<std::string>& value)
{
    return QString::fromStdString(value.value_or(std::string()));
}

std::string errorText(const QSqlQuery& query)
{
    return query.lastError().text().toStdString();
}

// Another connection holds the file (SQLITE_BUSY, SQLITE_LOCKED and their extended codes): nothing is
// wrong with it.
bool isBusy(const QSqlError& error)
{
    // The native code arrives as text, so an error without one leaves ok false and counts as not
    // busy. Extended codes carry the primary code in their low byte: 261 is 0x105, which masks to
    // 5, and 262 masks to 6.
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok && ((code & 0xff) == 5 || (code & 0xff) == 6);
}

} // namespace

// With Opening::now, storeOpened is emitted inside this constructor, before a receiver can be
// connected to it. Otherwise the file stays untouched until ready(), viewContext() or
// backgroundContext() calls open().
CoreDataManager::CoreDataManager(QString path, Opening opening)
    : m_path(std::move(path))
    , m_connectionName(nextConnectionName())
{
    m_lockCheck.setInterval(kLockCheckInterval);
    connect(&m_lockCheck, &QTimer::timeout, this, &CoreDataManager::checkWaitingStore);
    if (opening == Opening::now)
        open();
}

void CoreDataManager::open()
{
    // The flag is set before the work starts, so a storeOpened receiver that asks for a context
    // does not open the store a second time.
    if (std::exchange(m_open, true))
        return;
    // A file that is not this store is moved aside by the first attempt; the second makes a new one.
    if (!openFile() && !openFile()) {
        m_logger.error("[Core Data] Failed to load persistent stores: no store can be made at "
                + m_path.toStdString() + "; this run keeps its data in memory");
        openInMemory();
    }
    emit storeOpened();
}

CoreDataManager::~CoreDataManager()
{
    {
        // The handle lives in its own block because removeDatabase() must not run while a
        // QSqlDatabase copy of the connection still exists. The false argument keeps a closed
        // connection from being opened just to be closed.
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

// The generic data location carries no application name, so the RAVIX folder is added here.
QString CoreDataManager::defaultPath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return base + QStringLiteral("/RAVIX/") + QString::fromLatin1(kStoreName) + QStringLiteral(".sqlite");
}

void CoreDataManager::logDebug(const std::string& text) const
{
    m_logger.debug(text);
}

// ---- opening ----------------------------------------------------------------------------------------

bool CoreDataManager::openFile()
{
    const QFileInfo info(m_path);
    const QString folder = info.absolutePath();
    const QString above = QFileInfo(folder).path();
    try {
        // Both folder steps report failure by throwing FileError. No connection has been added by
        // then, so returning false leaves nothing to undo.
        platform::makeFolders(above);
        // Folders above that exist are the member's as they are; the store's own folder is made private, and
        // refused when it is someone else's or others may write it. The member may keep it elsewhere
        // behind a link, and an existing one keeps its mode.
        platform::DirectoryRules rules;
        rules.followLink = true;
        rules.repair = false;
        platform::PrivateDirectory::open(folder, rules);
    } catch (const platform::FileError& error) {
        m_logger.error(std::string("[Core Data] Failed to load persistent stores: ") + error.what());
        return false;
    }

    // A store the member made read-only is read and left so: nothing said here would be kept.
    const QFileDevice::Permissions permissions =
            QFileInfo::exists(m_path) ? QFile::permissions(m_path) : QFileDevice::Permissions();
    // Zero permissions mean that there is no file yet, and such a store must stay writable so that
    // it can be created. A file of mode 0444 has bits set but not the owner's write bit, so it is
    // opened read-only.
    m_readOnly = permissions.toInt() != 0 && !permissions.testFlag(QFileDevice::WriteOwner);
    if (m_readOnly)
        m_logger.error("[Core Data] " + m_path.toStdString()
                + " is read-only: it is read as it is, and settings " + "saved this run are not kept");

    QString why;
    bool busy = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QString::fromLatin1(kDriver), m_connectionName);
        db.setDatabaseName(m_path);
        db.setConnectOptions(QString::fromLatin1(kBusyTimeoutOption) + QString::number(kBusyTimeoutMs)
                + (m_readOnly ? QString::fromLatin1(kReadOnlyOption) : QString()));
        bool prepared = false;
        // SQLite reads the file's content with the first statement, not when opening. A file that
        // is no database can therefore pass open() and be found out in prepareSchema().
        if (!db.open()) {
            why = db.lastError().text();
            busy = isBusy(db.lastError());
        } else {
            setBusyTimeout(kOpenBusyTimeoutMs); // the window does not wait for another program
            prepared = prepareSchema(why, busy);
            setBusyTimeout(kBusyTimeoutMs);
        }
        // Busy counts as success here: moving the file aside would take it from the process that
        // is using it. With m_unchecked set, ready() holds the record methods back until the
        // schema has been checked.
        if (prepared || busy) {
            if (busy) {
                // Another process holds the file: it is ours all the same, and is checked once it is free.
                m_unchecked = true;
                m_waiting = true;
                m_lockCheck.start();
                m_logger.error("[Core Data] " + m_path.toStdString() + " is locked by another process ("
                        + why.toStdString() + "); it is used as soon as it is free");
            }
            // Others lose what they may do; the member's own bits stay as the member set them.
            const QFileDevice::Permissions own = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
            const QFileDevice::Permissions now = QFile::permissions(m_path);
            // Qt reports the owner's rights twice, as Owner and as User bits, so both are masked
            // out before looking for anyone else's. Mode 0644 leaves group and other read bits and
            // becomes 0600; 0440 becomes 0400, with no write bit added; 0400 is not touched.
            const QFileDevice::Permissions others = now
                    & ~(own | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeOwner
                            | QFileDevice::ExeUser);
            if (others.toInt() != 0)
                QFile::setPermissions(m_path, now & own);
            return true;
        }
        db.close();
    }
    // The handle above is out of scope by now. The name has to be released because the next
    // attempt, on file or in memory, adds a connection under the same one.
    QSqlDatabase::removeDatabase(m_connectionName);
    if (m_readOnly) {
        m_logger.error("[Core Data] Failed to load persistent stores: " + why.toStdString()
                + "; the read-only " + m_path.toStdString() + " is left as it is");
        // The value is set although the name in it is empty, and being set is what the test before
        // moveAside() looks at.
        m_movedAside = QString(); // never moved: the next attempt keeps the data in memory
        return false;
    }
    // The second condition limits a run to one move: if the newly made file fails as well, it
    // stays where it is and open() goes on to memory.
    if (!QFileInfo::exists(m_path) || m_movedAside)
        return false; // nothing to move aside, or a second failure right after moving one aside
    moveAside(why);
    return false;
}

// Checks the database on the current connection and creates the tables in an empty one. On false,
// `why` holds the reason, and `busy` is set only when a lock was the cause; callers treat busy as
// "try later" and a plain false as "not usable".
bool CoreDataManager::prepareSchema(QString& why, bool& busy)
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA quick_check")) || !query.next()) {
        why = query.lastError().text();
        busy = isBusy(query.lastError());
        return false;
    }
    // quick_check gives the single row "ok" for a sound file and a description of the damage
    // otherwise, so the first row is enough to decide.
    if (query.value(0).toString() != QStringLiteral("ok")) {
        why = QStringLiteral("integrity check: ") + query.value(0).toString();
        return false;
    }
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        why = query.lastError().text();
        busy = isBusy(query.lastError());
        return false;
    }
    const int version = query.value(0).toInt();
    if (!query.exec(QStringLiteral(
                "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"))) {
        why = query.lastError().text();
        busy = isBusy(query.lastError());
        return false;
    }
    QStringList tables;
    while (query.next())
        tables << query.value(0).toString();

    // SQLite gives a new database user_version 0. Zero without tables is therefore an empty file
    // to be filled, while zero with tables belongs to something else and must not be written to.
    if (version == 0) {
        if (!tables.isEmpty()) {
            why = QStringLiteral("not a store of this application (tables: %1)")
                          .arg(tables.join(QLatin1String(", ")));
            return false;
        }
        // The tables and the version number are committed together. A run that stopped between
        // them would otherwise leave tables under version 0, which the check above refuses at the
        // next start.
        if (!db.transaction()) {
            why = db.lastError().text();
            busy = isBusy(db.lastError());
            return false;
        }
        for (const EntityDescription* entity : storeEntities()) {
            if (!query.exec(entity->createStatement())) {
                why = query.lastError().text();
                busy = isBusy(query.lastError());
                db.rollback();
                return false;
            }
        }
        if (!query.exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion)) || !db.commit()) {
            // Either the version statement or the commit can have failed. The query's error is
            // valid only in the first case, so otherwise the text comes from the connection.
            why = query.lastError().isValid() ? query.lastError().text() : db.lastError().text();
            busy = isBusy(query.lastError()) || isBusy(db.lastError());
            db.rollback();
            return false;
        }
        return true;
    }
    // A newer schema may use the tables in ways this code does not know, so it is refused before
    // its columns are looked at.
    if (version > kSchemaVersion) {
        why = QStringLiteral("schema version %1 is newer than this application's %2")
                      .arg(version)
                      .arg(kSchemaVersion);
        return false;
    }
    // Versions from 1 up to the current one are accepted if each column the entities name is
    // present; extra columns do no harm. A table that does not exist yields no rows from
    // table_info, so its first expected column is reported as lacking.
    for (const EntityDescription* table : storeEntities()) {
        if (!query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(QString::fromLatin1(table->name)))) {
            why = query.lastError().text();
            busy = isBusy(query.lastError());
            return false;
        }
        QStringList columns;
        while (query.next())
            columns << query.value(1).toString();
        for (const QString& column : table->columns) {
            if (!columns.contains(column)) {
                why = QStringLiteral("table %1 lacks column %2")
                              .arg(QString::fromLatin1(table->name), column);
                return false;
            }
        }
    }
    return true;
}

// Renames the unusable file, so its content is kept, and leaves the path free for the second
// attempt of open(). m_movedAside is set whether or not the rename works, which ends further moves
// this run.
void CoreDataManager::moveAside(const QString& why)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = m_path + QStringLiteral(".broken-") + stamp;
    // Two moves within one second would share a stamp S. The loop then tries .broken-S-2,
    // .broken-S-3 and so on until a name is free, so an earlier copy is not overwritten.
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = m_path + QStringLiteral(".broken-%1-%2").arg(stamp).arg(n);
    if (!QFile::rename(m_path, target)) {
        m_logger.error("[Core Data] Failed to load persistent stores: " + why.toStdString()
                + "; could not move " + m_path.toStdString() + " aside");
        m_movedAside = QString(); // do not try again this run
        return;
    }
    // SQLite finds these files by the database's name. A journal left behind could be played back
    // into the new store made at the same path, and the moved file would lose changes that had not
    // reached it yet.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const QString side = m_path + QString::fromLatin1(suffix);
        if (QFileInfo::exists(side))
            QFile::rename(side, target + QString::fromLatin1(suffix));
    }
    m_movedAside = target;
    m_logger.error("[Core Data] Failed to load persistent stores: " + why.toStdString() + "; moved to "
            + target.toStdString() + ", a new store is made");
}

void CoreDataManager::openInMemory()
{
    // backgroundContext() reads this flag. A second connection to :memory: would get an empty
    // database of its own, so the background work has to share this connection.
    m_inMemory = true;
    QSqlDatabase db = QSqlDatabase::addDatabase(QString::fromLatin1(kDriver), m_connectionName);
    db.setDatabaseName(QString::fromLatin1(kInMemory));
    QString why;
    bool busy = false;
    if (!db.open() || !prepareSchema(why, busy))
        m_logger.error("[Core Data] Failed to load persistent stores: " + why.toStdString());
}

// ---- the generic layer ------------------------------------------------------------------------------

ManagedObjectContext& CoreDataManager::viewContext()
{
    // The connection must exist before a context is made on its name. Later calls return the same
    // context, so objects fetched through it belong together.
    open();
    if (!m_viewContext)
        m_viewContext = std::make_unique<ManagedObjectContext>(m_connectionName);
    return *m_viewContext;
}

BackgroundContext& CoreDataManager::backgroundContext()
{
    // This has to come before m_inMemory is read, since opening is what decides it. An empty path
    // tells the background context to use the shared connection instead of a thread and connection
    // of its own.
    open();
    if (!m_backgroundContext)
        m_backgroundContext =
                std::make_unique<BackgroundContext>(m_inMemory ? QString() : m_path, m_connectionName);
    return *m_backgroundContext;
}

// Turns a failed save into a debug line and false, so callers here need not handle DataError.
// changeSetting() does not use it, because it must see the error to take its change back.
bool CoreDataManager::saveChanges()
{
    try {
        viewContext().save();
        return true;
    } catch (const DataError& error) {
        logDebug(std::string("[Core Data] save error:") + error.what());
        return false;
    }
}

void CoreDataManager::deleteObject(const std::shared_ptr<ManagedObject>& object)
{
    viewContext().deleteObject(object);
    save();
}

// The batch deletion and the save that follows can each fail; true means that both went through.
bool CoreDataManager::deleteAllRows(const EntityDescription& entity)
{
    try {
        viewContext().batchDelete(entity);
    } catch (const DataError& error) {
        logDebug(std::string("[CoreData] deleteAll error: ") + error.what());
        return false;
    }
    return saveChanges();
}

QCoro::Task<> CoreDataManager::saveAsync()
{
    // This is no coroutine: it hands on the queue's own task, so a DataError from the save reaches
    // whoever awaits it.
    return backgroundContext().run([](ManagedObjectContext& context) { context.save(); });
}

QCoro::Task<> CoreDataManager::deleteAsync(std::shared_ptr<ManagedObject> object)
{
    // GCC 12 may destroy a temporary of a co_await's full-expression twice (here the job's closure, and
    // with it a reference to the object): each task is made in a statement of its own and awaited by name.
    auto job = backgroundContext().run([object](ManagedObjectContext& context) {
        context.deleteObject(object);
        context.save();
    });
    // The queue rethrows the job's exception at the await. A DataError ends here as a debug line,
    // so the awaiting caller is not told that the deletion failed.
    try {
        co_await job;
    } catch (const DataError& error) {
        logDebug(std::string("[CoreData] delete error: ") + error.what());
    }
}

// `entity` is held by reference across the suspensions, both in the job and here, so it must
// outlive the whole task. Unlike deleteAsync(), errors are passed on to the awaiting caller.
QCoro::Task<> CoreDataManager::deleteAllRowsAsync(const EntityDescription& entity)
{
    auto job = backgroundContext().run([&entity](ManagedObjectContext& context) {
        std::vector<qint64> deleted = context.batchDelete(entity);
        context.mergeDeletions(entity, deleted);
        return deleted;
    });
    // If the job throws, the lines below are skipped and the view context keeps its objects.
    const std::vector<qint64> rows = co_await job;
    // The view context forgets them too (on this thread), then the background context saves.
    viewContext().mergeDeletions(entity, rows);
    co_await saveAsync();
}

// The gate for the record methods: while it is false, reads give nothing and writes are dropped.
// An unchecked store is tried again on the spot, so a caller need not wait for the next timer tick
// after the lock is gone.
bool CoreDataManager::ready()
{
    open();
    if (m_unchecked)
        checkWaitingStore();
    return !m_unchecked;
}

// The setting belongs to the connection, not to the file, so it has to be changed back after a
// temporary value. A failure is only logged, and the previous timeout then stays in force.
void CoreDataManager::setBusyTimeout(int milliseconds)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    if (!query.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(milliseconds)))
        logDebug("[CoreData] busy timeout: " + errorText(query));
}

// Reached from the timer and from ready(). While the file is locked the timer keeps running; any
// other outcome stops it and announces freed().
void CoreDataManager::checkWaitingStore()
{
    if (!m_unchecked) {
        m_lockCheck.stop();
        return;
    }
    QString why;
    bool busy = false;
    // With a timeout of zero a locked file is reported at once. Waiting here would block the event
    // loop at each tick.
    setBusyTimeout(0);
    const bool prepared = prepareSchema(why, busy);
    setBusyTimeout(kBusyTimeoutMs);
    if (busy) {
        logDebug("[CoreData] store not ready: " + why.toStdString());
        return;
    }
    m_lockCheck.stop();
    m_waiting = false;
    if (!prepared) {
        // Not this store after all: it is left as it is and not used this run.
        m_logger.error("[Core Data] " + m_path.toStdString() + " is free but not usable (" + why.toStdString()
                + "); it is left as it is and nothing is kept this run");
    } else {
        m_unchecked = false;
        m_logger.info("[Core Data] " + m_path.toStdString() + " is free: it is used now");
    }
    // From the event loop: the check may run inside a reader that freed()'s receivers call again.
    QMetaObject::invokeMethod(this, &CoreDataManager::freed, Qt::QueuedConnection);
}

// ---- Service ----------------------------------------------------------------------------------------

std::optional<ServiceModel> CoreDataManager::fetchService()
{
    // A store that is not ready and a store without a row both give nullopt, so a caller cannot
    // tell the two apart.
    if (!ready())
        return std::nullopt;
    const auto rows = fetch<ServiceObject>(FetchRequest{{}, {}, {{QStringLiteral("subID"), true}}});
    if (rows.empty())
        return std::nullopt;
    const ServiceObject& row = *rows.front();
    // Keeps a null column apart from an empty one: null becomes nullopt, while an empty text is
    // returned as an empty string.
    const auto text = [](const std::optional<QString>& value) -> std::optional<std::string> {
        return value ? std::optional<std::string>(value->toStdString()) : std::nullopt;
    };
    return ServiceModel(row.no, text(row.subID), text(row.serviceType), text(row.publicIP), text(row.endDate),
            text(row.payType), text(row.connectType), text(row.serviceEndedYn));
}

void CoreDataManager::saveService(const ServiceModel& service)
{
    if (!ready())
        return;
    // The old rows go first, so the new one replaces them and fetchService() does not have to
    // choose between several.
    deleteAll<ServiceObject>();
    const auto row = create<ServiceObject>();
    // The number keeps all 64 bits; -1 stands for a record without one. An absent text is stored as "".
    row->no = service.no.value_or(-1);
    row->serviceType = stored(service.serviceType);
    row->endDate = stored(service.endDate);
    row->publicIP = stored(service.publicIP);
    row->subID = stored(service.subID);
    row->payType = stored(service.payType);
    row->connectType = stored(service.connectType);
    row->serviceEndedYn = stored(service.serviceEndedYn);
    save();
}

// ---- User -------------------------------------------------------------------------------------------

std::optional<std::string> CoreDataManager::fetchUserID()
{
    if (!ready())
        return std::nullopt;
    const auto rows = fetch<UserObject>(FetchRequest{{}, {}, {{QStringLiteral("id"), true}}});
    // Only a missing row or a null ID gives nullopt. saveUser() writes an absent ID as empty text,
    // so the caller should expect an empty string as well.
    if (rows.empty() || !rows.front()->id)
        return std::nullopt;
    return rows.front()->id->toStdString();
}

std::optional<std::string> CoreDataManager::fetchUserMemberType()
{
    if (!ready())
        return std::nullopt;
    const auto rows = fetch<UserObject>(FetchRequest{{}, {}, {{QStringLiteral("id"), true}}});
    if (rows.empty() || !rows.front()->memberType)
        return std::nullopt;
    return rows.front()->memberType->toStdString();
}

void CoreDataManager::saveUser(const std::optional<std::string>& id,
        const std::optional<std::string>& memberType)
{
    if (!ready())
        return;
    // The store holds one member at a time: whoever was saved before is removed, including the
    // member type.
    deleteAll<UserObject>();
    const auto row = create<UserObject>();
    row->id = stored(id);
    row->memberType = stored(memberType);
    save();
}

void CoreDataManager::deleteAllUsers()
{
    if (!ready())
        return;
    deleteAll<UserObject>();
}

// ---- Setting ----------------------------------------------------------------------------------------

std::optional<Setting> CoreDataManager::fetchSetting()
{
    if (!ready())
        return std::nullopt;
    const auto rows = fetch<SettingObject>(FetchRequest{{}, {}, {{QStringLiteral("saveID"), true}}});
    if (rows.empty())
        return std::nullopt;
    return rows.front()->record();
}

// The setters below go through here: it loads the row, lets `change` edit it, and saves. True
// means that the change was written; on false the row is back as it was.
bool CoreDataManager::changeSetting(const std::function<void(SettingObject&)>& change)
{
    if (!ready())
        return false;
    try {
        ManagedObjectContext& context = viewContext();
        // The first row by saveID is the one fetchSetting() reads; without one a row is made.
        auto rows = context.fetch<SettingObject>(FetchRequest{{}, {}, {{QStringLiteral("saveID"), true}}});
        const bool made = rows.empty();
        const std::shared_ptr<SettingObject> row = made ? context.create<SettingObject>() : rows.front();
        // Taken before the edit so that it can be undone. If autoLogin goes from false to true and
        // the save fails, it returns to false, and a later setSaveID() does not write the refused
        // true along with its own value.
        const QVariantList before = row->values();
        change(*row);
        try {
            context.save(); // one transaction: all of the change or none
        } catch (const DataError&) {
            // Nothing of a failed change waits for the next save, which would write it unasked.
            if (made)
                context.deleteObject(row);
            else
                row->setValues(before);
            // Passed on to the outer handler, which logs it and returns false once the row has
            // been restored.
            throw;
        }
        return true;
    } catch (const DataError& error) {
        logDebug(std::string("[Core Data] save error:") + error.what());
        return false;
    }
}

bool CoreDataManager::saveSetting(const Setting& setting, bool withShortcuts)
{
    // Capturing by reference is fine because changeSetting() runs the function before it returns.
    // Without withShortcuts the two keys keep their stored values, and those in `setting` are
    // ignored.
    return changeSetting([&](SettingObject& row) {
        row.autoLogin = setting.autoLogin;
        row.saveID = setting.saveID;
        if (withShortcuts) {
            row.shortcutConnect = setting.shortcutConnect;
            row.shortcutDisconnect = setting.shortcutDisconnect;
        }
    });
}

bool CoreDataManager::setAutoLogin(bool value)
{
    // Touches one field; the others are saved with the values the row already has.
    return changeSetting([value](SettingObject& row) { row.autoLogin = value; });
}

bool CoreDataManager::setSaveID(bool value)
{
    return changeSetting([value](SettingObject& row) { row.saveID = value; });
}

bool CoreDataManager::setShortcutConnect(const std::optional<std::string>& value)
{
    // The optional is assigned as it is, not passed through stored(), so an absent key stays
    // absent in the row instead of becoming empty text.
    return changeSetting([&value](SettingObject& row) { row.shortcutConnect = value; });
}

bool CoreDataManager::setShortcutDisconnect(const std::optional<std::string>& value)
{
    return changeSetting([&value](SettingObject& row) { row.shortcutDisconnect = value; });
}

} // namespace ravix
