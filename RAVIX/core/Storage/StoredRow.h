#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <optional>
#include <string>
#include <tuple>

namespace ravix {

// A table of the local database and its columns, in the order an object's values() gives them, each with
// its SQL type: the store's schema is made from these.
struct EntityDescription
{
    const char* name;
    QStringList columns;
    QStringList types; // "TEXT", "INTEGER NOT NULL DEFAULT 0"

    // "CREATE TABLE <name> (<column> <type>, ...)".
    QString createStatement() const;
};

// A row of the local database as an object. The context that made or fetched it tracks it: save() writes
// what changed since, by the store's row identity.
class ManagedObject
{
public:
    virtual ~ManagedObject() = default;

    virtual const EntityDescription& entity() const = 0;
    virtual QVariantList values() const = 0;
    virtual void setValues(const QVariantList& values) = 0;

    // The store's row; absent until the object was saved.
    std::optional<qint64> rowid() const { return m_rowid; }

private:
    friend class ManagedObjectContext;
    std::optional<qint64> m_rowid;
};

// How a member's type is stored: its SQL type, and its value as bound to a statement and as read back.
template <class T>
struct ColumnCodec;

// A flag: 0 or 1, never null.
template <>
struct ColumnCodec<bool>
{
    static constexpr const char* sqlType = "INTEGER NOT NULL DEFAULT 0";
    static QVariant write(bool value) { return QVariant(value ? 1 : 0); }
    static bool read(const QVariant& value) { return value.toBool(); }
};

// A number of all 64 bits, never null.
template <>
struct ColumnCodec<qint64>
{
    static constexpr const char* sqlType = "INTEGER NOT NULL DEFAULT 0";
    static QVariant write(qint64 value) { return QVariant(value); }
    static qint64 read(const QVariant& value) { return value.toLongLong(); }
};

// A text; an absent one is NULL.
template <>
struct ColumnCodec<std::optional<QString>>
{
    static constexpr const char* sqlType = "TEXT";
    static QVariant write(const std::optional<QString>& value)
    {
        return value ? QVariant(*value) : QVariant(QMetaType::fromType<QString>());
    }
    static std::optional<QString> read(const QVariant& value)
    {
        return value.isNull() ? std::nullopt : std::optional<QString>(value.toString());
    }
};

template <>
struct ColumnCodec<std::optional<std::string>>
{
    static constexpr const char* sqlType = "TEXT";
    static QVariant write(const std::optional<std::string>& value)
    {
        return ColumnCodec<std::optional<QString>>::write(
                value ? std::optional<QString>(QString::fromStdString(*value)) : std::nullopt);
    }
    static std::optional<std::string> read(const QVariant& value)
    {
        return value.isNull() ? std::nullopt : std::optional<std::string>(value.toString().toStdString());
    }
};

// One column of a record's table: the column's name and the member that holds its value.
template <class Record, class Value>
struct StoredColumn
{
    const char* name;
    Value Record::*member;

    static constexpr const char* sqlType() { return ColumnCodec<Value>::sqlType; }
    QVariant write(const Record& record) const { return ColumnCodec<Value>::write(record.*member); }
    void read(Record& record, const QVariant& value) const
    {
        record.*member = ColumnCodec<Value>::read(value);
    }
};

template <class Record, class Value>
constexpr StoredColumn<Record, Value> column(const char* name, Value Record::*member)
{
    return {name, member};
}

// A stored record as a row object. The record lists its table once:
//
//     struct UserRecord
//     {
//         std::optional<QString> id;
//         static constexpr char tableName[] = "User";
//         static constexpr auto columns() { return std::tuple{column("id", &UserRecord::id)}; }
//     };
//
// and the table's description (its schema), the row's values() and setValues(), and the copy to and
// from the record all follow from it: a new column is one member and one line of that table.
template <class Record>
class StoredRow final : public ManagedObject, public Record
{
public:
    StoredRow() = default;
    explicit StoredRow(const Record& record)
        : Record(record)
    {
    }

    static const EntityDescription& description()
    {
        static const EntityDescription entity = describe();
        return entity;
    }
    const EntityDescription& entity() const override { return description(); }

    QVariantList values() const override
    {
        QVariantList result;
        const Record& record = *this;
        std::apply([&](const auto&... column) { (result.append(column.write(record)), ...); },
                Record::columns());
        return result;
    }

    void setValues(const QVariantList& values) override
    {
        Record& record = *this;
        qsizetype index = 0;
        std::apply([&](const auto&... column) { (column.read(record, values.value(index++)), ...); },
                Record::columns());
    }

    // The record's values alone, without the row's identity.
    const Record& record() const { return *this; }

private:
    static EntityDescription describe()
    {
        EntityDescription entity{Record::tableName, {}, {}};
        std::apply(
                [&](const auto&... column) {
                    ((entity.columns << QString::fromLatin1(column.name),
                             entity.types << QString::fromLatin1(column.sqlType())),
                            ...);
                },
                Record::columns());
        return entity;
    }
};

} // namespace ravix
