/*
 * Builds and searches the ordered entry tree behind a message. The setters append an entry and
 * return the message for chaining; they do not replace one of the same name, and the lookups scan
 * from the front, so the earliest match of the wanted kind wins.
 */
#include "platform/vici/ViciMessage.h"

#include <algorithm>

namespace ravix::platform {

ViciMessage& ViciMessage::set(QByteArray name, QByteArray value)
{
    ViciEntry entry;
    entry.name = std::move(name);
    entry.kind = ViciEntry::Kind::Value;
    entry.value = std::move(value);
    m_entries.push_back(std::move(entry));
    return *this;
}

ViciMessage& ViciMessage::setList(QByteArray name, QList<QByteArray> items)
{
    ViciEntry entry;
    entry.name = std::move(name);
    entry.kind = ViciEntry::Kind::List;
    entry.list = std::move(items);
    m_entries.push_back(std::move(entry));
    return *this;
}

ViciMessage& ViciMessage::setSection(QByteArray name, ViciMessage section)
{
    ViciEntry entry;
    entry.name = std::move(name);
    entry.kind = ViciEntry::Kind::Section;
    entry.section = std::move(section);
    m_entries.push_back(std::move(entry));
    return *this;
}

// A value or list of the same name does not count as a match. The reference points into m_entries,
// so adding another entry to this message can invalidate it.
ViciMessage& ViciMessage::section(const QByteArray& name)
{
    for (ViciEntry& entry : m_entries) {
        if (entry.kind == ViciEntry::Kind::Section && entry.name == name)
            return entry.section;
    }
    setSection(name, {});
    return m_entries.back().section;
}

std::optional<QByteArray> ViciMessage::value(const QByteArray& name) const
{
    for (const ViciEntry& entry : m_entries) {
        if (entry.kind == ViciEntry::Kind::Value && entry.name == name)
            return entry.value;
    }
    return std::nullopt;
}

std::optional<QList<QByteArray>> ViciMessage::list(const QByteArray& name) const
{
    for (const ViciEntry& entry : m_entries) {
        if (entry.kind == ViciEntry::Kind::List && entry.name == name)
            return entry.list;
    }
    return std::nullopt;
}

// Null when there is no match; otherwise the pointer is valid until the entries of this message
// change.
const ViciMessage* ViciMessage::findSection(const QByteArray& name) const
{
    for (const ViciEntry& entry : m_entries) {
        if (entry.kind == ViciEntry::Kind::Section && entry.name == name)
            return &entry.section;
    }
    return nullptr;
}

// Entry order counts, and sections compare recursively through ViciEntry.
bool operator==(const ViciMessage& a, const ViciMessage& b)
{
    return a.m_entries == b.m_entries;
}

} // namespace ravix::platform
