#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace ravix {

// The identifier the backend knows this computer by: the hardware address of the primary Ethernet
// interface, as lowercase hexadecimal byte pairs joined by ":" ("a4:83:e7:12:0b:5c").
//
// Linux marks no interface as primary, so one fixed rule stands in for it, the same in a root
// process and in the member's process (it reads only world-readable sysfs files and an
// unprivileged ioctl):
//  1. Candidates are the entries of <sysfs>/class/net that are physical Ethernet interfaces:
//     they have a "device" link (backed by hardware; lo, dummy, veth, tun, bridges and bonds have
//     none), their "type" is 1 (ARPHRD_ETHER), and they are not wireless (no "wireless" folder and
//     no "phy80211" link).
//  2. The primary interface is the first candidate in byte order of the interface name.
//  3. Its address is the permanent one: "address" when "addr_assign_type" is 0 (the address the
//     hardware came with); otherwise the permanent address the driver reports (ethtool's
//     permanent-address query), and "address" when the driver reports none (all zero).
// No candidate, or no readable address: nothing. An empty address gives the empty text.
class DeviceIdentifier
{
public:
    // Asks the driver for the interface's permanent address; nothing when it cannot tell.
    using PermanentAddressReader = std::function<std::optional<QByteArray>(const QString& interfaceName)>;

    // `sysfsRoot` replaces "/sys" (a fake tree in tests); `reader` replaces the ethtool query.
    explicit DeviceIdentifier(QString sysfsRoot = QStringLiteral("/sys"),
            PermanentAddressReader reader = ethtoolPermanentAddress);

    std::optional<std::string> macAddress() const;
    std::optional<QString> primaryInterface() const; // the interface the rule picks

    // ETHTOOL_GPERMADDR on the interface in the caller's network namespace.
    static std::optional<QByteArray> ethtoolPermanentAddress(const QString& interfaceName);

private:
    QString m_sysfsRoot;
    PermanentAddressReader m_reader;
};

// "%02x" per byte joined by ":"; the empty byte string gives the empty text.
std::string formatMacAddress(const QByteArray& bytes);

// The device identifier of this computer by the rule above.
std::optional<std::string> macAddress();

} // namespace ravix
