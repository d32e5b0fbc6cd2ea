/*
 * Starts a real ravix-netd for each test and checks what it keeps of an IKEv2 profile on disk,
 * across restarts and a damaged file, and which updown reports it refuses. Requests go over its
 * socket through a new client each time, while the updown helper runs as a process of its own
 * against the same socket. The stored file carries a profile from one run of the daemon to the
 * next, so the tests look at the file itself as well as at the answers.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QSslCertificate>

#include <gtest/gtest.h>

#include "platform/async/BlockingWait.h"
#include "platform/netext/wire/IKEv2Profile.h"
#include "platform/netext/client/NetdClient.h"
#include "platform/netext/client/VPNError.h"
#include "tests/support/IKEv2TestCertificates.h"
#include "testbed/netd/NetdProcess.h"

namespace ravix::test {
namespace {

using platform::blockingWait;
using platform::Json;

constexpr const char* kPassword = "s3cret pass w0rd";
constexpr unsigned kMemberGroup = 65534; // nogroup: the daemon's group in these tests
constexpr const char* kMemberUid = "65534";
constexpr const char* kResolvConfBefore = "nameserver 192.0.2.53\n";

// Gives an equal profile on every call, so a test can compare what netd loads with a second call.
// The password is not part of it: the profile holds a reference, and ikev2.save takes the password
// beside it.
platform::IKEv2Profile makeProfile()
{
    platform::IKEv2Protocol protocol;
    protocol.serverAddress = "198.51.100.1";
    protocol.remoteIdentifier = "198.51.100.1";
    protocol.username = "alice";
    // The line break has to survive JSON escaping on the wire and in the stored file; the equality
    // checks after a load cover that.
    protocol.passwordReference = "net.ravix.RAVIX\nSUB-1";
    protocol.serverCertificate = QSslCertificate(QByteArray(test::kServerCertificatePem), QSsl::Pem).toDer();
    protocol.deadPeerDetectionRate = platform::IKEv2DeadPeerDetectionRate::High;
    protocol.useExtendedAuthentication = true;
    platform::IKEv2Profile profile;
    profile.localizedDescription = "SUB-1";
    profile.isEnabled = true;
    profile.protocolConfiguration = protocol;
    return profile;
}

// A file that cannot be opened reads as empty, so a check that something is absent from it needs a
// check for content first.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

class NetdIKEv2Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::NetdProcess::Options options;
        options.group = QString::number(kMemberGroup);
        options.resolvConf = kResolvConfBefore;
        netd = std::make_unique<test::NetdProcess>(options);
        ASSERT_TRUE(netd->start()) << netd->output().toStdString();
    }

    // Blocks until netd answers; a refusal comes out as a thrown VPNError. With a client per call,
    // no connection has to outlive a restart.
    Json request(const std::string& op, Json arguments = Json::object())
    {
        platform::NetdClient client(netd->socketPath());
        return blockingWait(client.request(op, std::move(arguments)));
    }

    // A failed ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    void restart()
    {
        netd->stop();
        ASSERT_TRUE(netd->start()) << netd->output().toStdString();
    }

    // netd keeps one file per user, named by uid: for uid 1000 it is ikev2/1000.json in the state
    // directory.
    QString storedFile() const
    {
        return netd->stateDirectory() + "/ikev2/" + QString::number(::getuid()) + ".json";
    }

    // Runs the real updown helper with charon's environment; `asUid` drops root first. Its exit code
    // and what it printed.
    std::pair<int, QString> runHelper(const QStringList& environment, const char* asUid = nullptr)
    {
        const QString helper = test::binPath("ravix-ikev2-updown");
        QProcess process;
        // Starts out empty, so the helper sees the listed entries and nothing of the test's own
        // environment.
        QProcessEnvironment env;
        for (const QString& entry : environment)
            env.insert(entry.section('=', 0, 0), entry.section('=', 1));
        process.setProcessEnvironment(env);
        // Refusals are printed on stderr; merging puts them into the output that readAll returns.
        process.setProcessChannelMode(QProcess::MergedChannels);
        // setpriv replaces itself with the helper, so the exit code is still the helper's. Without
        // --clear-groups the process would keep root's supplementary groups.
        if (asUid)
            process.start("setpriv",
                    {QString("--reuid=%1").arg(asUid), QString("--regid=%1").arg(kMemberGroup),
                            "--clear-groups", helper, "--socket", netd->socketPath()});
        else
            process.start(helper, {"--socket", netd->socketPath()});
        EXPECT_TRUE(process.waitForFinished(-1));
        return {process.exitCode(), QString::fromUtf8(process.readAll())};
    }

    std::unique_ptr<test::NetdProcess> netd;
};

TEST_F(NetdIKEv2Test, ASavedProfileIsThereAfterARestartWithoutItsPassword)
{
    request("ikev2.save", Json{{"profile", makeProfile().toJson()}, {"password", kPassword}});
    ASSERT_NO_FATAL_FAILURE(restart());

    const Json loaded = request("ikev2.load");
    EXPECT_EQ(platform::IKEv2Profile::fromJson(loaded.at("profile")), makeProfile());
    EXPECT_EQ(loaded.at("status"), static_cast<int>(platform::VPNStatus::Disconnected));

    const QByteArray bytes = readAll(storedFile());
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_FALSE(bytes.contains(kPassword));
    // A plain search would miss a password stored in Base64. The plain form has no character that
    // JSON escapes, so the check above would find it as written.
    EXPECT_FALSE(bytes.contains(QByteArray(kPassword).toBase64()));
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(storedFile()).constData(), &info), 0);
    // The mask drops the file type but keeps setuid, setgid and sticky: 0100600 becomes 0600, and
    // any further bit fails.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // Starting needs the password again; without one the request is refused, not run with nothing.
    EXPECT_THROW(request("ikev2.start"), platform::VPNError);
}

TEST_F(NetdIKEv2Test, ARemovedProfileStaysRemovedAfterARestart)
{
    request("ikev2.save", Json{{"profile", makeProfile().toJson()}});
    request("ikev2.remove");
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(request("ikev2.load").at("profile"), Json(nullptr));
    // A null profile alone proves little, since a damaged file also loads as null; the file itself
    // has to be gone.
    EXPECT_FALSE(QFile::exists(storedFile()));
}

TEST_F(NetdIKEv2Test, ADamagedStoredProfileDoesNotStopTheDaemon)
{
    // The daemon is down while the file is written, so it meets the damage at its next start.
    // Opening for writing creates no directories, so this relies on the first start having made
    // ikev2.
    netd->stop();
    QFile damaged(storedFile());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // Cut off inside the word true, so the text does not parse although its version is intact.
    damaged.write("{\"version\": 1, \"profile\": {\"isEnabled\": tru");
    damaged.close();
    ASSERT_TRUE(netd->start()) << netd->output().toStdString();
    EXPECT_EQ(request("ikev2.load").at("profile"), Json(nullptr));
    request("ikev2.save", Json{{"profile", makeProfile().toJson()}});
    EXPECT_EQ(platform::IKEv2Profile::fromJson(request("ikev2.load").at("profile")), makeProfile());
}

TEST_F(NetdIKEv2Test, UpdownReportsFromMembersOrForUnknownConnectionsAreRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running the helper as root and as another uid needs root";
    request("ikev2.save", Json{{"profile", makeProfile().toJson()}}); // saved, not loaded in charon
    const QString ours = "PLUTO_CONNECTION=ravix-ikev2-" + QString::number(::getuid());
    struct Row
    {
        const char* name;
        QStringList environment;
        const char* asUid;
        const char* refusal; // what the helper prints of netd's answer
    };
    // The first and third rows send the same report and differ only in uid: not_authorized against
    // not_found shows that the caller is checked before the connection. The last row names that
    // same unstarted connection but gets bad_request, so the address is checked before the
    // connection too.
    const Row rows[] = {
            {"a member, not charon", {"PLUTO_VERB=up-client", ours, "PLUTO_DNS4_1=10.8.0.1"}, kMemberUid,
                    "(not_authorized): updown reports come from charon only"},
            {"a connection netd never loaded",
                    {"PLUTO_VERB=up-client", "PLUTO_CONNECTION=ravix-ikev2-4242", "PLUTO_DNS4_1=10.8.0.1"},
                    nullptr, "not_found"},
            {"a saved profile that is not started", {"PLUTO_VERB=up-client", ours, "PLUTO_DNS4_1=10.8.0.1"},
                    nullptr, "not_found"},
            {"another program's connection",
                    {"PLUTO_VERB=up-client", "PLUTO_CONNECTION=corp-vpn", "PLUTO_DNS4_1=10.8.0.1"}, nullptr,
                    "not_found"},
            {"an address with a command", {"PLUTO_VERB=up-client", ours, "PLUTO_DNS4_1=10.8.0.1;reboot"},
                    nullptr, "bad_request"},
    };
    for (const auto& row : rows) {
        const auto [exitCode, output] = runHelper(row.environment, row.asUid);
        EXPECT_EQ(exitCode, 1) << row.name << ": " << output.toStdString();
        EXPECT_TRUE(output.contains(QLatin1String(row.refusal))) << row.name << ": " << output.toStdString();
    }
    EXPECT_EQ(readAll(netd->resolvConfPath()), QByteArray(kResolvConfBefore));

    // A verb that is neither up nor down is not reported at all.
    EXPECT_EQ(runHelper({"PLUTO_VERB=prepare-client", ours}).first, 0);
}

} // namespace
} // namespace ravix::test
