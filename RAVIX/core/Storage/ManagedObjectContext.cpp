#include "RAVIX/core/Storage/ManagedObjectContext.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace ravix {

namespace {

QVariant bound(const std::optional<QString>& value)
{
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<QString>());
}

std::optional<QString> text(const QVariant& value)
{
    if (value.isNull())
        return std::nullopt;
    return value.toString();
}

QString quoted(const QString& name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

DataError failure(const QSqlQuery& query)
{
    return DataError(query.lastError().text().toStdString());
}

} // namespace

// ---- entities ---------------------------------------------------------------------------------------

QString EntityDescription::createStatement() const
{
    QStringList definitions;
    for (qsizetype i = 0; i < columns.size(); ++i)
        definitions << columns.at(i) + QLatin1Char(' ') + types.value(i);
    return QStringLiteral("CREATE TABLE %1 (%2)")
            .arg(QString::fromLatin1(name), definitions.join(QLatin1String(", ")));
}

const std::vector<const EntityDescription*>& storeEntities()
{
    static const std::vector<const EntityDescription*> entities{&ServiceObject::description(),
            &SettingObject::description(), &UserObject::description()};
    return entities;
}

const EntityDescription& ServiceObject::description()
{
    static const QString text = QStringLiteral("TEXT");
    static const EntityDescription entity{"Service",
            {"connectType", "endDate", "no", "payType", "publicIP", "serviceEndedYn", "serviceType", "subID"},
            {text, text, QStringLiteral("INTEGER NOT NULL DEFAULT 0"), text, text, text, text, text}};
    return entity;
}

QVariantList ServiceObject::values() const
{
    return {bound(connectType), bound(endDate), QVariant(no), bound(payType), bound(publicIP),
            bound(serviceEndedYn), bound(serviceType), bound(subID)};
}

void ServiceObject::setValues(const QVariantList& values)
{
    connectType = text(values.value(0));
    endDate = text(values.value(1));
    no = values.value(2).toLongLong();
    payType = text(values.value(3));
    publicIP = text(values.value(4));
    serviceEndedYn = text(values.value(5));
    serviceType = text(values.value(6));
    subID = text(values.value(7));
}

const EntityDescription& SettingObject::description()
{
    static const QString flag = QStringLiteral("INTEGER NOT NULL DEFAULT 0");
    static const EntityDescription entity{"Setting",
            {"autoLogin", "saveID", "shortcutConnect", "shortcutDisconnect"},
            {flag, flag, QStringLiteral("TEXT"), QStringLiteral("TEXT")}};
    return entity;
}

QVariantList SettingObject::values() const
{
    return {QVariant(autoLogin ? 1 : 0), QVariant(saveID ? 1 : 0), bound(shortcutConnect),
            bound(shortcutDisconnect)};
}

void SettingObject::setValues(const QVariantList& values)
{
    autoLogin = values.value(0).toBool();
    saveID = values.value(1).toBool();
    shortcutConnect = text(values.value(2));
    shortcutDisconnect = text(values.value(3));
}

const EntityDescription& UserObject::description()
{
    static const EntityDescription entity{"User", {"id", "memberType"}, {"TEXT", "TEXT"}};
    return entity;
}

QVariantList UserObject::values() const
{
    return {bound(id), bound(memberType)};
}

void UserObject::setValues(const QVariantList& values)
{
    id = text(values.value(0));
    memberType = text(values.value(1));
}

// ---- context ----------------------------------------------------------------------------------------

ManagedObjectContext::ManagedObjectContext(QString connectionName)
    : m_connectionName(std::move(connectionName))
{
}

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
    QString sql = QStringLiteral("SELECT rowid, %1 FROM %2")
                          .arg(columns.join(QLatin1String(", ")), quoted(QString::fromLatin1(entity.name)));
    if (!request.predicate.isEmpty())
        sql += QStringLiteral(" WHERE ") + request.predicate;
    QStringList order;
    for (const SortDescriptor& sort : request.sortDescriptors) {
        if (!entity.columns.contains(sort.key))
            throw DataError("no column " + sort.key.toStdString() + " in " + entity.name);
        order << quoted(sort.key) + (sort.ascending ? QStringLiteral(" ASC") : QStringLiteral(" DESC"));
    }
    if (!order.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + order.join(QLatin1String(", "));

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
        m_entries.push_back(Entry{object, object->values(), State::fetched});
        result.push_back(std::move(object));
    }
    return result;
}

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
                for (const QString& column : entity.columns)
                    sets << quoted(column) + QStringLiteral(" = ?");
                query.prepare(QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?")
                                      .arg(table, sets.join(QLatin1String(", "))));
                for (const QVariant& value : entry.object->values())
                    query.addBindValue(value);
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
        db.rollback();
        throw;
    }
    for (auto& [entry, rowid] : inserted) {
        entry->object->m_rowid = rowid;
        entry->state = State::fetched;
    }
    // An object held for a row deleted elsewhere whose identity a new row took stands for nothing now.
    std::vector<std::shared_ptr<ManagedObject>> added;
    added.reserve(inserted.size());
    for (const auto& [entry, rowid] : inserted)
        added.push_back(entry->object);
    std::erase_if(m_entries, [&](const Entry& entry) {
        return std::any_of(added.begin(), added.end(), [&](const auto& object) {
            return object != entry.object && &object->entity() == &entry.object->entity()
                    && entry.object->m_rowid == object->m_rowid;
        });
    });
    std::erase_if(m_entries, [](const Entry& entry) { return entry.state == State::deleted; });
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

void ManagedObjectContext::mergeDeletions(const EntityDescription& entity, const std::vector<qint64>& rows)
{
    std::erase_if(m_entries, [&](const Entry& entry) {
        return &entry.object->entity() == &entity && entry.object->m_rowid
                && std::find(rows.begin(), rows.end(), *entry.object->m_rowid) != rows.end();
    });
}

} // namespace ravix
