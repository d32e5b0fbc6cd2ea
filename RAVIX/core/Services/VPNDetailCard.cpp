/*
 * Turns a service record and the screen's tunnel state into the ordered label and value rows of
 * the detail card. rows() fixes the order and drops rows by ended state and pay type, leaving the
 * address and end date to ipRow() and endDateText(). Nothing is stored between calls, and the card
 * holds references, so what it was built from must outlive it.
 */
#include "RAVIX/core/Services/VPNDetailCard.h"

#include "Design/assets/Localization.h"
#include "Design/formatting/IsolatedText.h"

namespace ravix {

namespace {

const QString kDash = QStringLiteral("-");

QString localized(const char* key)
{
    return Localization::localized(QString::fromLatin1(key));
}

VPNDetailCardRow row(const char* key, QString value,
        VPNDetailCardRow::Link link = VPNDetailCardRow::Link::none)
{
    return VPNDetailCardRow{QString::fromLatin1(key), localized(key), std::move(value), link};
}

// An absent field matches no text, so callers need no separate check for it.
bool is(const std::optional<std::string>& field, const char* text)
{
    return field == std::optional<std::string>(text);
}

} // namespace

std::vector<VPNDetailCardRow> VPNDetailCard::rows(const QDateTime& now) const
{
    // Anything but exactly "Y" counts as not ended here, no record included.
    const bool ended = service && is(service->serviceEndedYn, "Y");
    // An ended service gets four rows; before the first load there are six, with dashes for
    // product, address and end date.
    std::vector<VPNDetailCardRow> result;
    result.push_back(row("ID", isolatedText(subID))); // the backend's name, set apart for bidirectional text
    if (!ended) {
        QString product = kDash;
        // Every type other than "static" reads as dynamic; only an absent one keeps the dash.
        if (service && service->serviceType)
            product = is(service->serviceType, "static") ? localized("Static_VPN") : localized("Dynamic_VPN");
        result.push_back(row("Product", product));
        // The title can speak of another service's tunnel, so it is used only when this service is
        // the current one.
        result.push_back(row("Connect_Status", isCurrentVPN ? vpnConnect : localized("VPN_Disconnect")));
    }
    result.push_back(ipRow());
    result.push_back(row("Connect_Time", connectDate.isEmpty() ? QStringLiteral("00:00:00") : connectDate));
    result.push_back(row("End_Date", endDateText()));
    if (!ended && service && is(service->payType, "normal")) {
        // Without an end date the row stays, empty but still with its payment link.
        const QString remain = service->endDate
                ? ServerDate::reformatted(QString::fromStdString(*service->endDate),
                        DateFormat::relativeDateTime, now)
                : QString();
        result.push_back(row("Remain_Period", remain, VPNDetailCardRow::Link::payment));
    }
    return result;
}

VPNDetailCardRow VPNDetailCard::ipRow() const
{
    if (service && is(service->serviceType, "dynamic") && !isCurrentVPN)
        return row("IP", kDash);
    // An empty address counts as missing: a dash, and no IP-change link.
    if (service && service->publicIP && !service->publicIP->empty())
        return row("IP", isolatedText(QString::fromStdString(*service->publicIP)),
                VPNDetailCardRow::Link::ipChange);
    return row("IP", kDash);
}

QString VPNDetailCard::endDateText() const
{
    if (!service)
        return kDash;
    if (is(service->serviceEndedYn, "Y"))
        return kDash;
    if (is(service->payType, "normal")) {
        return service->endDate ? ServerDate::reformatted(QString::fromStdString(*service->endDate),
                       DateFormat::convertHyhpenDate)
                                : kDash;
    }
    if (is(service->payType, "billing"))
        return localized("Recurring_Payment");
    return kDash;
}

} // namespace ravix
