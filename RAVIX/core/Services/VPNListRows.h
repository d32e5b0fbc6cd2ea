#pragma once

#include <QAbstractListModel>
#include <QQmlEngine>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

#include "api_client/ServiceModel.h"

namespace ravix {

// The rows of the service list in the order the screen draws them: the connected service, the services
// in use, the ended services. Each row is identified by its service record's own `id`, so "List_Reset"
// with that id finds it. Also the texts a row shows. Main thread only.
class VPNListRows : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by VPNListViewModel")

public:
    enum class Kind { current, active, ended };
    Q_ENUM(Kind)

    enum Role {
        RowIDRole = Qt::UserRole + 1, // the record's id, as text
        KindRole,                     // Kind, as its number
        TitleRole,                    // subID verbatim, "" without one
        TypeLabelRole,                // "Static_VPN" / "Dynamic_VPN" looked up, "" for any other type
        AddressRole,                  // see addressText()
        HasSubIDRole,
    };

    struct Row
    {
        Kind kind = Kind::active;
        ServiceModel service;
    };

    explicit VPNListRows(QObject* parent = nullptr);

    // Replaces every row with the three groups, in this order.
    void setGroups(const std::vector<ServiceModel>& current, const std::vector<ServiceModel>& enable,
            const std::vector<ServiceModel>& disable);

    const std::vector<Row>& rows() const { return m_rows; }
    // The row whose record has `id`; -1 when none has.
    int indexOfID(const QUuid& id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The localisation key of a row's type label: "Static_VPN" for exactly "static", "Dynamic_VPN" for
    // exactly "dynamic", none for any other text or none.
    static std::optional<QString> typeLabelKey(const std::optional<std::string>& serviceType);
    // The address a row shows: "-" for a dynamic service that is not the connected one (its address is
    // only its own while connected), otherwise the public IP, "" without one.
    static QString addressText(const ServiceModel& service, bool isCurrent);

private:
    std::vector<Row> m_rows;
};

} // namespace ravix
