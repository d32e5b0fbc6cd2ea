/*
 * Checks how DeviceIdentifier picks a network interface and turns its hardware address into text,
 * without depending on the machine's real interfaces. FakeSysfs lays out a small tree in a
 * temporary directory, whose root the identifier reads instead. FakeDriver answers the query for a
 * permanent address and notes the names it was asked about. Both must outlive the identifier that
 * uses them: one deletes its tree when it goes, the other is reached through a captured pointer.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "shared/DeviceIdentifier.h"

namespace ravix::test {
namespace {

// One interface of a fake /sys/class/net.
struct FakeInterface
{
    std::string name;
    bool device = true; // a "device" link: backed by hardware
    int type = 1;       // ARPHRD_ETHER
    bool wireless = false;
    std::string address = "52:54:00:12:34:56";
    int addrAssignType = 0; // 0 permanent, 1 random, 3 set by user space
};

class FakeSysfs
{
public:
    explicit FakeSysfs(std::initializer_list<FakeInterface> interfaces)
    {
        for (const auto& i : interfaces)
            add(i);
    }

    QString root() const { return m_dir.path(); }

    void add(const FakeInterface& i)
    {
        const QString base = m_dir.path() + "/class/net/" + QString::fromStdString(i.name);
        QDir().mkpath(base);
        // The link's target is made first, inside the same temporary tree, so that the link
        // resolves to an existing directory.
        if (i.device) {
            QDir().mkpath(m_dir.path() + "/devices/pci0000:00/" + QString::fromStdString(i.name));
            QFile::link(m_dir.path() + "/devices/pci0000:00/" + QString::fromStdString(i.name),
                    base + "/device");
        }
        if (i.wireless)
            QDir().mkpath(base + "/wireless");
        // Each value ends in a newline, as in the real sysfs, so the reader has to cope with it;
        // an empty address leaves a file holding just that newline.
        write(base + "/type", std::to_string(i.type) + "\n");
        write(base + "/address", i.address + "\n");
        write(base + "/addr_assign_type", std::to_string(i.addrAssignType) + "\n");
    }

private:
    static void write(const QString& path, const std::string& text)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
    }

    QTemporaryDir m_dir;
};

// A driver that knows the permanent addresses in `addresses` and records whom it was asked for.
struct FakeDriver
{
    std::map<QString, QByteArray> addresses = {};
    std::vector<QString> asked = {};

    DeviceIdentifier::PermanentAddressReader reader()
    {
        return [this](const QString& name) -> std::optional<QByteArray> {
            // Recorded before the lookup, so a name the driver does not know counts as asked too.
            asked.push_back(name);
            const auto it = addresses.find(name);
            return it == addresses.end() ? std::nullopt : std::optional(it->second);
        };
    }
};

TEST(DeviceIdentifierTest, FormatsLowercasePairsWithLeadingZeros)
{
    EXPECT_EQ(formatMacAddress(QByteArray::fromHex("A483E7120B5C")), "a4:83:e7:12:0b:5c");
    EXPECT_EQ(formatMacAddress(QByteArray()), "");
}

TEST(DeviceIdentifierTest, PicksFirstPhysicalEthernetByName)
{
    // The first four sort before enp3s0, so each would be picked if its own exclusion failed. Of
    // the two that qualify, enp3s0 beats eth0 because 'n' comes before 't', although it is added
    // last.
    FakeSysfs sysfs{
            {.name = "aa-dummy0", .device = false, .address = "aa:aa:aa:aa:aa:aa"},  // virtual
            {.name = "br0", .device = false, .address = "bb:bb:bb:bb:bb:bb"},        // bridge
            {.name = "eno1", .type = 772, .address = "00:00:00:00:00:00"},           // not Ethernet
            {.name = "enp0s31f6", .wireless = true, .address = "cc:cc:cc:cc:cc:cc"}, // Wi-Fi
            {.name = "eth0", .address = "A4:83:E7:12:0B:5C"},
            {.name = "enp3s0", .address = "02:00:00:00:00:01"},
    };
    const DeviceIdentifier identifier(sysfs.root(), nullptr);
    EXPECT_EQ(identifier.primaryInterface(), QString("enp3s0"));
    EXPECT_EQ(identifier.macAddress(), "02:00:00:00:00:01");
}

TEST(DeviceIdentifierTest, NameOrderIsByteOrderNotNatural)
{
    // The names first differ at the fourth character, where '1' (0x31) is below '9' (0x39), so
    // eth10 comes first; a numeric order would give eth9.
    FakeSysfs sysfs{{.name = "eth10", .address = "00:00:00:00:00:10"},
            {.name = "eth9", .address = "00:00:00:00:00:09"}};
    EXPECT_EQ(DeviceIdentifier(sysfs.root(), nullptr).macAddress(), "00:00:00:00:00:10");
}

TEST(DeviceIdentifierTest, PermanentAddressWinsOverAnAssignedOne)
{
    FakeSysfs sysfs{{.name = "eth0", .address = "de:ad:be:ef:00:01", .addrAssignType = 3}};
    FakeDriver driver{.addresses = {{"eth0", QByteArray::fromHex("001122334455")}}};
    EXPECT_EQ(DeviceIdentifier(sysfs.root(), driver.reader()).macAddress(), "00:11:22:33:44:55");
}

TEST(DeviceIdentifierTest, PermanentAddressFromSysfsNeedsNoDriver)
{
    FakeSysfs sysfs{{.name = "eth0", .address = "00:11:22:33:44:55", .addrAssignType = 0}};
    // The driver would give a different address, so a wrong preference shows in the text and a
    // needless query in the list of names.
    FakeDriver driver{.addresses = {{"eth0", QByteArray::fromHex("ffffffffffff")}}};
    EXPECT_EQ(DeviceIdentifier(sysfs.root(), driver.reader()).macAddress(), "00:11:22:33:44:55");
    EXPECT_TRUE(driver.asked.empty());
}

TEST(DeviceIdentifierTest, DriverWithoutPermanentAddressFallsBackToAssigned)
{
    FakeSysfs sysfs{{.name = "eth0", .address = "02:42:ac:11:00:02", .addrAssignType = 1}};
    // Six zero bytes count like no answer at all; taken as an address they would give
    // 00:00:00:00:00:00.
    FakeDriver zero{.addresses = {{"eth0", QByteArray(6, '\0')}}};
    EXPECT_EQ(DeviceIdentifier(sysfs.root(), zero.reader()).macAddress(), "02:42:ac:11:00:02");
    FakeDriver unknown;
    EXPECT_EQ(DeviceIdentifier(sysfs.root(), unknown.reader()).macAddress(), "02:42:ac:11:00:02");
    EXPECT_EQ(unknown.asked, std::vector<QString>{"eth0"});
}

TEST(DeviceIdentifierTest, EmptyAddressGivesEmptyText)
{
    // An empty address is still a result, an empty text, unlike the nullopt for an address that
    // cannot be parsed.
    FakeSysfs sysfs{{.name = "eth0", .address = ""}};
    EXPECT_EQ(DeviceIdentifier(sysfs.root(), nullptr).macAddress(), "");
}

TEST(DeviceIdentifierTest, NoCandidateGivesNothing)
{
    // wlan0 is ruled out just for being wireless and veth0 just for having no device link.
    FakeSysfs onlyVirtual{{.name = "lo", .device = false, .type = 772, .address = "00:00:00:00:00:00"},
            {.name = "wlan0", .wireless = true}, {.name = "veth0", .device = false}};
    EXPECT_EQ(DeviceIdentifier(onlyVirtual.root(), nullptr).macAddress(), std::nullopt);

    // Here class/net itself is missing, which must end like a directory without a match.
    QTemporaryDir empty;
    EXPECT_EQ(DeviceIdentifier(empty.path(), nullptr).macAddress(), std::nullopt);
}

TEST(DeviceIdentifierTest, UnreadableAddressGivesNothing)
{
    FakeSysfs sysfs{{.name = "eth0", .address = "not-an-address"}};
    EXPECT_EQ(DeviceIdentifier(sysfs.root(), nullptr).macAddress(), std::nullopt);
}

} // namespace
} // namespace ravix::test
