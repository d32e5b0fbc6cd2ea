/*
 * Turns three groups of service records into one flat list that a Qt view reads row by row.
 * setGroups() is the only code here that changes the rows; it copies each record and tags it with
 * its group. data() answers per role from that copy, and the tag matters again there, because the
 * address text depends on it.
 */
#include "RAVIX/core/Services/VPNListRows.h"

#include "Design/assets/Localization.h"
#include "Design/formatting/IsolatedText.h"

namespace ravix {

VPNListRows::VPNListRows(QObject* parent)
    : QAbstractListModel(parent)
{
}

void VPNListRows::setGroups(const std::vector<ServiceModel>& current, const std::vector<ServiceModel>& enable,
        const std::vector<ServiceModel>& disable)
{
    // Every change to m_rows stays between begin and end of the reset, so views drop their old
    // indexes before they read again.
    beginResetModel();
    m_rows.clear();
    // With groups of 1, 3 and 2 records, the connected one gets row 0, active ones rows 1 to 3,
    // ended ones rows 4 and 5.
    m_rows.reserve(current.size() + enable.size() + disable.size());
    for (const auto& service : current)
        m_rows.push_back(Row{Kind::current, service});
    for (const auto& service : enable)
        m_rows.push_back(Row{Kind::active, service});
    for (const auto& service : disable)
        m_rows.push_back(Row{Kind::ended, service});
    endResetModel();
}

int VPNListRows::indexOfID(const QUuid& id) const
{
    // With duplicate ids the topmost row wins.
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].service.id == id)
            return static_cast<int>(i);
    }
    return -1;
}

int VPNListRows::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant VPNListRows::data(const QModelIndex& index, int role) const
{
    // Checked before the cast below, which would turn a negative row into a huge position.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const Row& row = m_rows[static_cast<std::size_t>(index.row())];
    const ServiceModel& service = row.service;
    switch (role) {
    case RowIDRole:
        return service.id.toString(QUuid::WithoutBraces);
    case KindRole:
        return static_cast<int>(row.kind);
    case TitleRole: // the backend's name, set apart for bidirectional text
        return isolatedText(QString::fromStdString(service.subID.value_or(std::string())));
    case TypeLabelRole: {
        const auto key = typeLabelKey(service.serviceType);
        return key ? Localization::localized(*key) : QString();
    }
    case AddressRole:
        return addressText(service, row.kind == Kind::current);
    // Tells a missing subID from an empty one, as TitleRole gives the same text for both.
    case HasSubIDRole:
        return service.subID.has_value();
    default:
        return {};
    }
}

QHash<int, QByteArray> VPNListRows::roleNames() const
{
    return {{RowIDRole, "rowID"}, {KindRole, "kind"}, {TitleRole, "title"}, {TypeLabelRole, "typeLabel"},
            {AddressRole, "address"}, {HasSubIDRole, "hasSubID"}};
}

std::optional<QString> VPNListRows::typeLabelKey(const std::optional<std::string>& serviceType)
{
    // An absent type equals neither literal, so it falls through to no key.
    if (serviceType == std::optional<std::string>("static"))
        return QStringLiteral("Static_VPN");
    if (serviceType == std::optional<std::string>("dynamic"))
        return QStringLiteral("Dynamic_VPN");
    return std::nullopt;
}

QString VPNListRows::addressText(const ServiceModel& service, bool isCurrent)
{
    if (service.serviceType == std::optional<std::string>("dynamic") && !isCurrent)
        return QStringLiteral("-");
    return QString::fromStdString(service.publicIP.value_or(std::string()));
}

} // namespace ravix
