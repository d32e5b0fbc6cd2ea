/*
 * Tracks objects against table rows and turns their differences into SQL. A fetch fills new
 * objects and keeps a snapshot of their values; a save compares values with snapshots and, from
 * that and the entry's state, picks INSERT, UPDATE, DELETE or nothing. Both work on m_entries,
 * where entity and rowid together identify a held object, so an entry must go once its row is
 * known to be gone. A save touches states, rowids and snapshots only after its commit, so a failed
 * one can simply be repeated.
 */
#include "RAVIX/core/Storage/ManagedObjectContext.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace ravix {

namespace {

QString quoted(const QString& name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

DataError failure(const QSqlQuery& query)
{
    return DataError(query.lastError().text().toStdString());
}

} // namespace

// ---- context ----------------------------------------------------------------------------------------

ManagedObjectContext::ManagedObjectContext(QString connectionName)
    : m_connectionName(std::move(connectionName))
{
}

// Entities are compared by address, which works because each description is a single static
// object. An unsaved object has no rowid and so matches no number. The pointer returned is good
// only until m_entries next grows or shrinks.
ManagedObjectContext::Entry* ManagedObjectContext::entryFor(const EntityDescription& entity, qint64 rowid)
{
    for (Entry& entry : m_entries) {
        if (&entry.object->entity() == &entity && entry.object->m_rowid == rowid)
            return &entry;
    }
    return nullptr;
}

void ManagedObjectContext::forgetUnused()
{
    // An unchanged object nobody else holds has nothing left to write.
    std::erase_if(m_entries, [](const Entry& entry) {
        // A count of 1 means the entry itself is the last owner. A changed object stays even then,
        // since dropping it would lose the pending update.
        return entry.state == State::fetched && entry.object.use_count() == 1
                && entry.object->values() == entry.snapshot;
    });
}

std::vector<std::shared_ptr<ManagedObject>> ManagedObjectContext::fetchObjects(
        const EntityDescription& entity, const FetchRequest& request,
        const std::function<std::shared_ptr<ManagedObject>()>& make)
{
    forgetUnused();
    QStringList columns;
    for (const QString& column : entity.columns)
        columns << quoted(column);
    // For User this gives SELECT rowid, "id", "memberType" FROM "User". The rowid comes first, so
    // column i of the entity is result field i + 1.
    QString sql = QStringLiteral("SELECT rowid, %1 FROM %2")
                          .arg(columns.join(QLatin1String(", ")), quoted(QString::fromLatin1(entity.name)));
    if (!request.predicate.isEmpty())
        sql += QStringLiteral(" WHERE ") + request.predicate;
    QStringList order;
    for (const SortDescriptor& sort : request.sortDescriptors) {
        // A sort key becomes part of the SQL text and cannot be bound as a value, so only names
        // from the entity's own column list get through.
        if (!entity.columns.contains(sort.key))
            throw DataError("no column " + sort.key.toStdString() + " in " + entity.name);
        order << quoted(sort.key) + (sort.ascending ? QStringLiteral(" ASC") : QStringLiteral(" DESC"));
    }
    if (!order.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + order.join(QLatin1String(", "));

    // The false keeps Qt from opening the connection here; it has to be open already.
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    if (!query.prepare(sql))
        throw failure(query);
    for (const QVariant& argument : request.arguments)
        query.addBindValue(argument);
    if (!query.exec())
        throw failure(query);

    std::vector<std::shared_ptr<ManagedObject>> result;
    while (query.next()) {
        const qint64 rowid = query.value(0).toLongLong();
        // The held object wins over the row just read: overwriting its values would discard
        // unsaved changes, and a second object for the same rowid would give save() two competing
        // versions.
        if (Entry* held = entryFor(entity, rowid)) {
            if (held->state != State::deleted)
                result.push_back(held->object);
            continue;
        }
        QVariantList values;
        for (int i = 0; i < entity.columns.size(); ++i)
            values << query.value(i + 1);
        auto object = make();
        object->setValues(values);
        object->m_rowid = rowid;
        // The snapshot is read back from the object instead of reusing the raw row, because the
        // codecs normalise. A flag stored as 5 reads as true and is written as 1; compared with
        // the raw 5 it would look changed at once.
        m_entries.push_back(Entry{object, object->values(), State::fetched});
        result.push_back(std::move(object));
    }
    return result;
}

// A fetched object only gets marked here; its entry must stay so that save() knows the rowid to
// delete and fetches can hide the row meanwhile.
void ManagedObjectContext::deleteObject(const std::shared_ptr<ManagedObject>& object)
{
    auto found = std::find_if(m_entries.begin(), m_entries.end(),
            [&](const Entry& entry) { return entry.object == object; });
    if (found == m_entries.end())
        return; // not this context's
    if (found->state == State::inserted)
        m_entries.erase(found); // never written: nothing to delete
    else
        found->state = State::deleted;
}

bool ManagedObjectContext::hasChanges() const
{
    return std::any_of(m_entries.begin(), m_entries.end(), [](const Entry& entry) {
        // A new object counts as a change even with all its values at their defaults, while a
        // fetched one whose value was set and then put back does not.
        return entry.state != State::fetched || entry.object->values() != entry.snapshot;
    });
}

void ManagedObjectContext::save()
{
    if (!hasChanges())
        return;
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (!db.transaction())
        throw DataError(db.lastError().text().toStdString());
    // Row identities given by this transaction, set on the objects only once it is committed.
    std::vector<std::pair<Entry*, qint64>> inserted;
    try {
        for (Entry& entry : m_entries) {
            const EntityDescription& entity = entry.object->entity();
            const QString table = quoted(QString::fromLatin1(entity.name));
            QSqlQuery query(db);
            if (entry.state == State::deleted) {
                query.prepare(QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(table));
                query.addBindValue(*entry.object->m_rowid);
            } else if (entry.state == State::inserted) {
                QStringList columns;
                QStringList marks;
                for (const QString& column : entity.columns) {
                    columns << quoted(column);
                    marks << QStringLiteral("?");
                }
                query.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                      .arg(table, columns.join(QLatin1String(", ")),
                                              marks.join(QLatin1String(", "))));
                for (const QVariant& value : entry.object->values())
                    query.addBindValue(value);
            } else if (entry.object->values() != entry.snapshot) {
                QStringList sets;
                // One changed member rewrites all columns of the row, so the statement has the
                // same shape whichever member differs.
                for (const QString& column : entity.columns)
                    sets << quoted(column) + QStringLiteral(" = ?");
                query.prepare(QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?")
                                      .arg(table, sets.join(QLatin1String(", "))));
                for (const QVariant& value : entry.object->values())
                    query.addBindValue(value);
                // Bound last because its placeholder follows those of the SET list: for User, two
                // values and then the rowid.
                query.addBindValue(*entry.object->m_rowid);
            } else {
                continue;
            }
            if (!query.exec())
                throw failure(query);
            if (entry.state == State::inserted)
                inserted.emplace_back(&entry, query.lastInsertId().toLongLong());
        }
        if (!db.commit())
            throw DataError(db.lastError().text().toStdString());
    } catch (const DataError&) {
        // No entry has been altered at this point, so undoing the transaction is enough to bring
        // store and context back in step.
        db.rollback();
        throw;
    }
    for (auto& [entry, rowid] : inserted) {
        entry->object->m_rowid = rowid;
        entry->state = State::fetched;
    }
    // An object held for a row deleted elsewhere whose identity a new row took stands for nothing now.
    std::vector<std::shared_ptr<ManagedObject>> added;
    // The objects are copied out as shared pointers because the erasing below shifts entries,
    // after which the Entry pointers would refer to the wrong ones.
    added.reserve(inserted.size());
    for (const auto& [entry, rowid] : inserted)
        added.push_back(entry->object);
    std::erase_if(m_entries, [&](const Entry& entry) {
        return std::any_of(added.begin(), added.end(), [&](const auto& object) {
            // Say an old object is held for row 3, and a new one was just given rowid 3: the old
            // entry goes, and the first test keeps the new object from matching itself.
            return object != entry.object && &object->entity() == &entry.object->entity()
                    && entry.object->m_rowid == object->m_rowid;
        });
    });
    std::erase_if(m_entries, [](const Entry& entry) { return entry.state == State::deleted; });
    // What was just written becomes the new baseline; without this the next save would repeat the
    // same updates.
    for (Entry& entry : m_entries)
        entry.snapshot = entry.object->values();
    forgetUnused();
}

std::vector<qint64> ManagedObjectContext::batchDelete(const EntityDescription& entity)
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    const QString table = quoted(QString::fromLatin1(entity.name));
    QSqlQuery query(db);
    if (!db.transaction())
        throw DataError(db.lastError().text().toStdString());
    // The rowids are collected before the DELETE and inside the same transaction, since afterwards
    // the store could no longer tell which rows went.
    std::vector<qint64> rows;
    if (!query.exec(QStringLiteral("SELECT rowid FROM %1").arg(table))) {
        db.rollback();
        throw failure(query);
    }
    while (query.next())
        rows.push_back(query.value(0).toLongLong());
    if (!query.exec(QStringLiteral("DELETE FROM %1").arg(table)) || !db.commit()) {
        const DataError error = failure(query);
        db.rollback();
        throw error;
    }
    // The objects keep their values, but no longer stand for those rows: the store may give a row's
    // identity to a new row.
    mergeDeletions(entity, rows);
    return rows;
}

// Entries go whatever their state, so unsaved edits and pending deletions of those rows are
// dropped too. Objects not yet saved have no rowid and stay; that test must come before the
// dereference.
void ManagedObjectContext::mergeDeletions(const EntityDescription& entity, const std::vector<qint64>& rows)
{
    std::erase_if(m_entries, [&](const Entry& entry) {
        return &entry.object->entity() == &entity && entry.object->m_rowid
                && std::find(rows.begin(), rows.end(), *entry.object->m_rowid) != rows.end();
    });
}

} // namespace ravix
