#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

#include "Design/formatting/DateFormatting.h"
#include "api_client/ServiceModel.h"

namespace ravix {

// One label and value row of the service detail card, with the link icon after it.
struct VPNDetailCardRow
{
    enum class Link { none, ipChange, payment };

    QString key;   // the label's localisation key: "ID", "IP"...
    QString label; // the key looked up
    QString value;
    Link link = Link::none;

    bool operator==(const VPNDetailCardRow&) const = default;
};

// What the service detail card shows for one service: which rows appear and what they say, from the
// service record (absent until the first load), whether its tunnel is the one up, the status title and
// the connected-time text. Ended ("Y") services show no product, status or remaining-period row.
struct VPNDetailCard
{
    const std::optional<ServiceModel>& service;
    const QString& subID;
    bool isCurrentVPN = false;
    const QString& vpnConnect;
    const QString& connectDate;

    std::vector<VPNDetailCardRow> rows(const QDateTime& now = DateFormatting::current()) const;

    // The IP row: a dynamic service's address only while its tunnel is up, with the IP-change link.
    VPNDetailCardRow ipRow() const;
    // "-" for an ended service, the end date for "normal", "Recurring_Payment" for "billing", else "-".
    QString endDateText() const;
};

} // namespace ravix
