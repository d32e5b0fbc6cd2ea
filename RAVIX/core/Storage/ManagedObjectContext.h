#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "RAVIX/core/Storage/StoredRow.h"

namespace ravix {

// How to order fetched objects: by one column of the entity.
struct SortDescriptor
{
    QString key;
    bool ascending = true;
};

// Which objects to fetch: `predicate` is an SQL condition over the entity's columns written in the code
// (never built from input), with `?` for each of `arguments`; empty: every row.
struct FetchRequest
{
    QString predicate;
    QVariantList arguments;
    std::vector<SortDescriptor> sortDescriptors;
};

class DataError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A unit of work over one connection of the store: objects are created, fetched, changed and deleted in
// memory and written together by save(), in one transaction. A failed save leaves every change pending for
// the next one. A fetch returns the object the context already holds for a row (with its unsaved changes)
// and leaves out the rows deleted but not yet saved; objects created but not saved are not in its results.
// Used on one thread only.
class ManagedObjectContext
{
public:
    explicit ManagedObjectContext(QString connectionName);

    const QString& connectionName() const { return m_connectionName; }

    template <typename Entity>
    std::shared_ptr<Entity> create()
    {
        auto object = std::make_shared<Entity>();
        m_entries.push_back(Entry{object, {}, State::inserted});
        return object;
    }

    // Throws DataError when the store cannot answer or the request names an unknown column.
    template <typename Entity>
    std::vector<std::shared_ptr<Entity>> fetch(const FetchRequest& request = {})
    {
        std::vector<std::shared_ptr<Entity>> result;
        for (const auto& object :
                fetchObjects(Entity::description(), request, [] { return std::make_shared<Entity>(); }))
            result.push_back(std::static_pointer_cast<Entity>(object));
        return result;
    }

    void deleteObject(const std::shared_ptr<ManagedObject>& object);

    bool hasChanges() const;
    // Writes every change in one transaction; throws DataError (and keeps the changes) when it fails.
    void save();

    // Deletes every row of the entity in the store at once; the objects this context holds for them keep
    // their values but are no longer its. Returns the rows deleted. Throws DataError.
    std::vector<qint64> batchDelete(const EntityDescription& entity);
    // Forgets the objects of `entity` held for `rows`, as deleted elsewhere.
    void mergeDeletions(const EntityDescription& entity, const std::vector<qint64>& rows);

private:
    enum class State { inserted, fetched, deleted };
    struct Entry
    {
        std::shared_ptr<ManagedObject> object;
        QVariantList snapshot; // the values as the store holds them
        State state;
    };

    std::vector<std::shared_ptr<ManagedObject>> fetchObjects(const EntityDescription& entity,
            const FetchRequest& request, const std::function<std::shared_ptr<ManagedObject>()>& make);
    Entry* entryFor(const EntityDescription& entity, qint64 rowid);
    void forgetUnused();

    QString m_connectionName;
    std::vector<Entry> m_entries;
};

} // namespace ravix
