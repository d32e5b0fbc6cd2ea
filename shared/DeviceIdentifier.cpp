/*
 * Picks one wired network interface from sysfs and formats its hardware address as text.
 * macAddress() takes the name from primaryInterface(), then tries the sysfs address, the injected
 * reader and the sysfs address again as a fallback. The small file helpers report unreadable or
 * malformed attributes as nothing, so a failed read rules out a candidate or leads to the next
 * source.
 */
#include "shared/DeviceIdentifier.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ravix {

namespace {

constexpr int kArphrdEther = 1;
constexpr int kAddrAssignPermanent = 0; // NET_ADDR_PERM
constexpr int kMaxAddressLength = 32;   // MAX_ADDR_LEN

std::optional<QByteArray> readAttribute(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Sysfs attributes end in a newline, which would break the parsing and the number conversion.
    return file.readAll().trimmed();
}

std::optional<int> readInteger(const QString& path)
{
    const auto text = readAttribute(path);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const int value = text->toInt(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

// "a4:83:e7:12:0b:5c" → bytes; the empty text gives no bytes.
std::optional<QByteArray> parseAddress(const QByteArray& text)
{
    if (text.isEmpty())
        return QByteArray();
    QByteArray bytes;
    for (const QByteArray& part : text.split(':')) {
        bool ok = false;
        const uint value = part.toUInt(&ok, 16);
        // Each part needs two characters, so "a4:8" is refused rather than read as a4:08.
        if (!ok || part.size() != 2)
            return std::nullopt;
        bytes.append(static_cast<char>(value));
    }
    return bytes;
}

// Present also when it is a link whose target is missing.
bool present(const QString& path)
{
    // exists() follows a link and is false when the target is missing, hence the separate link
    // check.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool allZero(const QByteArray& bytes)
{
    // Also true for no bytes at all.
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

} // namespace

std::string formatMacAddress(const QByteArray& bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Unsigned, since a plain char of 0xa4 may be negative and would index before kHex. The
        // byte 0x0b gives "0b".
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (i > 0)
            text += ':';
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0f];
    }
    return text;
}

DeviceIdentifier::DeviceIdentifier(QString sysfsRoot, PermanentAddressReader reader)
    : m_sysfsRoot(std::move(sysfsRoot))
    , m_reader(std::move(reader))
{
}

std::optional<QString> DeviceIdentifier::primaryInterface() const
{
    const QDir netDir(m_sysfsRoot + QStringLiteral("/class/net"));
    QStringList names = netDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    // Byte order of the names, independent of the locale.
    std::sort(names.begin(), names.end(),
            [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
    for (const QString& name : names) {
        const QString base = netDir.filePath(name);
        if (!present(base + QStringLiteral("/device")))
            continue;
        // A missing or non-numeric type compares unequal and drops the candidate too.
        if (readInteger(base + QStringLiteral("/type")) != kArphrdEther)
            continue;
        if (present(base + QStringLiteral("/wireless")) || present(base + QStringLiteral("/phy80211")))
            continue;
        return name;
    }
    return std::nullopt;
}

std::optional<std::string> DeviceIdentifier::macAddress() const
{
    // The choice is final: when this interface has no readable address, no other interface is
    // tried.
    const auto name = primaryInterface();
    if (!name)
        return std::nullopt;
    const QString base = m_sysfsRoot + QStringLiteral("/class/net/") + *name;
    const auto assigned = readAttribute(base + QStringLiteral("/address"));
    const std::optional<QByteArray> address = assigned ? parseAddress(*assigned) : std::nullopt;
    if (address && readInteger(base + QStringLiteral("/addr_assign_type")) == kAddrAssignPermanent)
        return formatMacAddress(*address);
    // An empty std::function would throw when called, so a missing reader is skipped.
    if (m_reader) {
        if (const auto permanent = m_reader(*name);
                permanent && !permanent->isEmpty() && !allZero(*permanent))
            return formatMacAddress(*permanent);
    }
    // Reached when the address is not marked permanent, or its mark is unreadable, and the reader
    // gave nothing usable.
    if (address)
        return formatMacAddress(*address);
    return std::nullopt;
}

std::optional<QByteArray> DeviceIdentifier::ethtoolPermanentAddress(const QString& interfaceName)
{
    const QByteArray name = interfaceName.toUtf8();
    // Leaves room for the terminating zero: the memcpy below copies none and relies on the zeroed
    // ifr.
    if (name.isEmpty() || name.size() >= IFNAMSIZ)
        return std::nullopt;
    // The socket is just a handle for the ioctl; nothing is sent through it.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    // ethtool_perm_addr ends in a flexible array: the address bytes follow the header.
    alignas(ethtool_perm_addr) unsigned char buffer[sizeof(ethtool_perm_addr) + kMaxAddressLength] = {};
    auto* request = reinterpret_cast<ethtool_perm_addr*>(buffer);
    request->cmd = ETHTOOL_GPERMADDR;
    // On the way in this is the room for the address; the kernel replaces it with the actual
    // length.
    request->size = kMaxAddressLength;
    ifreq ifr{};
    std::memcpy(ifr.ifr_name, name.constData(), static_cast<std::size_t>(name.size()));
    ifr.ifr_data = reinterpret_cast<char*>(buffer);
    const int result = ::ioctl(fd, SIOCETHTOOL, &ifr);
    ::close(fd);
    // The size is checked before the copy, which would otherwise read past the buffer.
    if (result != 0 || request->size > kMaxAddressLength)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(buffer + sizeof(ethtool_perm_addr)),
            static_cast<qsizetype>(request->size));
}

std::optional<std::string> macAddress()
{
    // Nothing is cached: each call reads sysfs afresh.
    return DeviceIdentifier().macAddress();
}

} // namespace ravix
