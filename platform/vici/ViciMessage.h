#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QMetaType>

namespace ravix::platform {

struct ViciEntry;

// One vici message (or a section inside one): named entries in order, each a value, a list of
// values or a section. Every value is bytes; charon sends numbers and flags as text.
class ViciMessage
{
public:
    ViciMessage& set(QByteArray name, QByteArray value);
    ViciMessage& setList(QByteArray name, QList<QByteArray> items);
    ViciMessage& setSection(QByteArray name, ViciMessage section);
    // The section `name`, added empty when missing.
    ViciMessage& section(const QByteArray& name);

    // The first entry named `name` of the given kind, if any.
    std::optional<QByteArray> value(const QByteArray& name) const;
    std::optional<QList<QByteArray>> list(const QByteArray& name) const;
    const ViciMessage* findSection(const QByteArray& name) const;

    const std::vector<ViciEntry>& entries() const { return m_entries; }
    std::vector<ViciEntry>& entries() { return m_entries; }
    bool isEmpty() const { return m_entries.empty(); }

    friend bool operator==(const ViciMessage& a, const ViciMessage& b);

private:
    std::vector<ViciEntry> m_entries;
};

struct ViciEntry
{
    enum class Kind { Value, List, Section };

    QByteArray name;
    Kind kind = Kind::Value;
    QByteArray value;       // Kind::Value
    QList<QByteArray> list; // Kind::List
    ViciMessage section;    // Kind::Section

    friend bool operator==(const ViciEntry&, const ViciEntry&) = default;
};

} // namespace ravix::platform

Q_DECLARE_METATYPE(ravix::platform::ViciMessage)
