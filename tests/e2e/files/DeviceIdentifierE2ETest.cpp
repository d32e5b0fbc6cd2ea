#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/files/E2EHelpers.h"

namespace ravix::test {
namespace {

using test::run;

constexpr auto kVethAddress = "02:00:5e:10:00:01";

class DeviceIdentifierE2ETest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "network namespaces and throwaway users need root";
    }
};

// Inside a namespace that only holds virtual interfaces (a veth pair and a bridge, all of type
// Ethernet) the rule finds no physical Ethernet interface. With the veth's real sysfs attributes
// copied into a tree that adds the hardware link, the rule picks it and reads its address the same
// way as root and as an unprivileged user (its address was set, so the permanent-address query
// runs on the real kernel and, answering zeros for a veth, falls back to the assigned address).
TEST_F(DeviceIdentifierE2ETest, VirtualInterfacesAreNoDeviceAndMirrorAgreesForRootAndMember)
{
    test::NetworkNamespace ns("ravix-wire-" + test::uniqueSuffix());
    ASSERT_TRUE(ns.ok()) << ns.error().toStdString();
    ASSERT_EQ(run("ip", {"-n", ns.name(), "link", "add", "ve0", "type", "veth", "peer", "name", "ve1"})
                      .exitCode,
            0);
    ASSERT_EQ(run("ip", {"-n", ns.name(), "link", "set", "ve0", "address", kVethAddress}).exitCode, 0);
    ASSERT_EQ(run("ip", {"-n", ns.name(), "link", "add", "br0", "type", "bridge"}).exitCode, 0);

    const test::Run inside = ns.exec(test::probePath(), {"macaddress"});
    ASSERT_EQ(inside.exitCode, 0) << inside.err.toStdString();
    EXPECT_EQ(inside.out, "<none>");

    QTemporaryDir mirror;
    ASSERT_TRUE(mirror.isValid());
    ::chmod(mirror.path().toUtf8().constData(), 0755);
    const QString netDir = mirror.path() + "/class/net/ve0";
    ASSERT_TRUE(QDir().mkpath(netDir + "/device"));
    for (const char* attribute : {"type", "address", "addr_assign_type"}) {
        const test::Run value = ns.exec("cat", {QString("/sys/class/net/ve0/") + attribute});
        ASSERT_EQ(value.exitCode, 0) << attribute;
        QFile file(netDir + "/" + attribute);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(value.out.toUtf8() + "\n");
    }
    for (const QString& path :
            {mirror.path() + "/class", mirror.path() + "/class/net", netDir, netDir + "/device"})
        ::chmod(path.toUtf8().constData(), 0755);

    const test::Run asRoot = ns.exec(test::probePath(), {"macaddress", mirror.path()});
    ASSERT_EQ(asRoot.exitCode, 0) << asRoot.err.toStdString();
    EXPECT_EQ(asRoot.out, kVethAddress);

    test::ThrowawayUser user("ravixwire" + test::uniqueSuffix());
    ASSERT_TRUE(user.ok()) << user.error().toStdString();
    const test::Run asMember = ns.exec("runuser", user.as(test::probePath(), {"macaddress", mirror.path()}));
    ASSERT_EQ(asMember.exitCode, 0) << asMember.err.toStdString();
    EXPECT_EQ(asMember.out, asRoot.out);
}

// On the host itself root and the member get the same identifier, whatever the host has.
TEST_F(DeviceIdentifierE2ETest, HostAnswerIsTheSameForRootAndMember)
{
    test::ThrowawayUser user("ravixwirh" + test::uniqueSuffix());
    ASSERT_TRUE(user.ok()) << user.error().toStdString();
    const test::Run asRoot = run(test::probePath(), {"macaddress"});
    const test::Run asMember = run("runuser", user.as(test::probePath(), {"macaddress"}));
    ASSERT_EQ(asRoot.exitCode, 0) << asRoot.err.toStdString();
    ASSERT_EQ(asMember.exitCode, 0) << asMember.err.toStdString();
    EXPECT_EQ(asMember.out, asRoot.out);
}

} // namespace
} // namespace ravix::test
