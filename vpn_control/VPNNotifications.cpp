/*
 * Turns the outcomes of a connection attempt into events on the given bus. Both failure functions
 * post the same disconnected status and differ only in their user info, so a listener tells them
 * apart by which keys are present.
 */
#include "vpn_control/VPNNotifications.h"

#include <QVariant>

#include "vpn_control/ConnectVPNErrorHandling.h"

namespace ravix {

void postConnectVPNStatus(ConnectVPNStatus status, platform::EventBus& bus)
{
    bus.post(VPNNotification::connectVPNStatus, QVariant::fromValue(status));
}

void postConnectVPNFailed(VPNStartFailState failur, platform::EventBus& bus)
{
    // The text is a string_view, which need not end in a null character, so its size is passed
    // along.
    bus.post(VPNNotification::connectVPNStatus, QVariant::fromValue(ConnectVPNStatus::disconnected),
            {{VPNNotification::failurKey,
                    QString::fromUtf8(rawValue(failur).data(),
                            static_cast<qsizetype>(rawValue(failur).size()))}});
}

void postConnectVPNError(const std::exception_ptr& error, platform::EventBus& bus)
{
    // Flattens the exception into text, domain and code, so listeners need not rethrow it.
    const ErrorForm form = errorForm(error);
    bus.post(VPNNotification::connectVPNStatus, QVariant::fromValue(ConnectVPNStatus::disconnected),
            {{VPNNotification::errorKey, QString::fromStdString(form.description)},
                    {VPNNotification::errorDomainKey, QString::fromStdString(form.domain)},
                    {VPNNotification::errorCodeKey, form.code}});
}

void postConnectVPNCancel(platform::EventBus& bus)
{
    bus.post(VPNNotification::connectVPNCancel);
}

void postCompleteVPN(bool connected, const QString& publicIP, platform::EventBus& bus)
{
    bus.post(VPNNotification::completeVPN, QVariant(connected), {{VPNNotification::publicIPKey, publicIP}});
}

void postListReset(std::optional<QUuid> firstRow, platform::EventBus& bus)
{
    // Without a row the object is an invalid QVariant, not a null QUuid.
    bus.post(VPNNotification::listReset, firstRow ? QVariant::fromValue(*firstRow) : QVariant());
}

} // namespace ravix
