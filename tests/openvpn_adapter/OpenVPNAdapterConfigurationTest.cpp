/*
 * Checks what the adapter does with a profile, credentials and a connect before any engine runs:
 * the option text and arguments it derives, its private directory, and what it refuses. Refused
 * profiles and credentials surface as exceptions, while a connect that cannot go ahead reports to
 * the delegate. Each test works in its own temporary runtime directory, so the checks on files and
 * permissions see only what that test's adapter left there.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "openvpn_adapter/OpenVPNAdapter.h"

namespace ravix::test {
namespace {

const QByteArray kProfile = "client\ndev tun\nproto udp\nremote 10.99.0.1 1194\nauth-user-pass\n";

// Keeps errors and events in two separate lists, so the order within each is known but not the
// order between an error and an event. Event texts and log lines are dropped.
class RecordingDelegate final : public OpenVPNAdapterDelegate
{
public:
    std::vector<OpenVPNAdapterError> errors;
    std::vector<OpenVPNAdapterEvent> events;

    void configureTunnel(std::optional<OpenVPNNetworkSettings>, SettingsCompletion completion) override
    {
        completion(QStringLiteral("not expected here"));
    }
    void handleEvent(OpenVPNAdapterEvent event, const QString&) override { events.push_back(event); }
    void handleError(const OpenVPNAdapterError& error) override { errors.push_back(error); }
    void handleLogMessage(const QString&) override {}
};

OpenVPNConfiguration profile(const QByteArray& text)
{
    OpenVPNConfiguration configuration;
    configuration.fileContent = text;
    return configuration;
}

OpenVPNAdapterOptions optionsIn(const QString& runtimeDirectory)
{
    OpenVPNAdapterOptions options;
    options.runtimeDirectory = runtimeDirectory;
    return options;
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits, so a
// directory with st_mode 040700 gives 0700. If stat fails, the zeroed struct gives 0 and the
// caller's comparison fails as well.
int modeOf(const QString& path)
{
    struct stat info = {};
    EXPECT_EQ(stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return static_cast<int>(info.st_mode & 07777);
}

class AdapterConfigurationTest : public testing::Test
{
protected:
    // Declared before the adapter because the adapter's initializer reads its path. Destruction
    // runs the other way, so the adapter is gone before its runtime directory is.
    QTemporaryDir runtime;
    OpenVPNAdapter adapter{optionsIn(runtime.path())};
};

TEST_F(AdapterConfigurationTest, ProfileGoesToTheEngineOnlyWithTheManagementHoldAheadOfIt)
{
    const auto evaluation = adapter.applyConfiguration(profile(kProfile));
    // The profile has auth-user-pass without stored credentials, so the user must supply them.
    EXPECT_FALSE(evaluation.autologin);
    EXPECT_EQ(modeOf(adapter.privateDirectory()), 0700);
    // The mode check before this has already shown that the directory exists, so an empty listing
    // here is not just a missing directory.
    EXPECT_TRUE(QDir(adapter.privateDirectory()).isEmpty()) << "the profile is in no file";
    // written anew from the checked form, not copied, and followed by the options that override it
    EXPECT_EQ(adapter.engineOptionText(),
            "client\ndev \"tun\"\nproto \"udp\"\nremote \"10.99.0.1\" \"1194\"\nauth-user-pass\n"
            "nobind\nallow-compression \"no\"\ntls-version-min \"1.2\"\n");

    const QStringList args = adapter.engineArguments();
    const QString management = adapter.privateDirectory() + QStringLiteral("/management.sock");
    // Order matters: openvpn handles its arguments from left to right, so the management options
    // have taken effect before stdin is read as the configuration.
    EXPECT_EQ(args.mid(0, 8),
            (QStringList{"--management", management, "unix", "--management-client", "--management-hold",
                    "--management-query-passwords", "--config", "stdin"}))
            << "however little of its input the engine reads, it holds for the management interface";
    // Everything behind "--config stdin". Several management options must appear here a second
    // time, after the profile has been read.
    const QStringList after = args.mid(8);
    for (const char* required : {"--management-hold", "--management-query-passwords", "--ifconfig-noexec",
                 "--route-noexec", "--auth-nocache", "--up-restart"})
        EXPECT_TRUE(after.contains(QString::fromLatin1(required))) << required;
    // The value has to stand directly behind the first occurrence of its option.
    EXPECT_EQ(after.at(after.indexOf("--management") + 1), management);
    EXPECT_EQ(after.at(after.indexOf("--auth-retry") + 1), "none");
    // The profile itself says "dev tun"; the adapter's own device name comes later on the command
    // line.
    EXPECT_EQ(after.at(after.indexOf("--dev") + 1), "ravix0");
}

TEST_F(AdapterConfigurationTest, AutologinProfile)
{
    const auto evaluation = adapter.applyConfiguration(profile("client\nremote 10.99.0.1 1194\n"));
    EXPECT_TRUE(evaluation.autologin);
}

TEST_F(AdapterConfigurationTest, RefusedProfileNeverReachesTheDisk)
{
    for (const QByteArray& evil : {kProfile + "tls-verify /tmp/x.sh\n", kProfile + "plugin /tmp/x.so\n"}) {
        try {
            adapter.applyConfiguration(profile(evil));
            // Reached only if the call returns without throwing; without this the test would pass
            // on an accepted profile.
            ADD_FAILURE() << "accepted: " << evil.toStdString();
        } catch (const OpenVPNAdapterError& error) {
            EXPECT_EQ(error.code(), OpenVPNAdapterError::Code::ProfileRefused);
            EXPECT_TRUE(error.isFatal());
            EXPECT_TRUE(error.message().startsWith("profile refused: directive"))
                    << error.message().toStdString();
            EXPECT_TRUE(error.message().contains("on line 6")) << error.message().toStdString();
        }
    }
    // This adapter has accepted no profile, so it has no private directory path to report.
    EXPECT_TRUE(adapter.privateDirectory().isEmpty()) << "nothing was written";
}

TEST_F(AdapterConfigurationTest, RefusedProfileRetiresThePreviousOne)
{
    RecordingDelegate delegate;
    adapter.setDelegate(&delegate);
    adapter.applyConfiguration(profile(kProfile));
    EXPECT_THROW(adapter.applyConfiguration(profile(kProfile + "plugin /x\n")), OpenVPNAdapterError);
    // The first profile has a remote line, which would still show here if the failed call had left
    // the old options in place.
    EXPECT_FALSE(adapter.engineOptionText().contains("remote"))
            << "the refused profile's predecessor is gone";
    // Unlike applyConfiguration, connect reports the problem through the delegate, and does so
    // before it returns: the checks below run without a turn of the event loop.
    adapter.connect(nullptr);
    ASSERT_EQ(delegate.errors.size(), 1u);
    EXPECT_EQ(delegate.errors[0].message(), "no configuration applied");
    EXPECT_FALSE(adapter.isRunning());
}

TEST_F(AdapterConfigurationTest, CredentialsWithLineBreaksAreRefused)
{
    // Blanks, quotes and backslashes are allowed. In the raw literal, \r is a backslash and the
    // letter r, not a carriage return.
    EXPECT_NO_THROW(adapter.provideCredentials({QStringLiteral("alice"), QStringLiteral(R"(pa ss"w\rd)")}));
    // A line feed in the password and a carriage return in the user name, each enough for a
    // refusal. The management interface is read line by line, so text after a break could pass for
    // a command of its own.
    for (const auto& credentials :
            {OpenVPNCredentials{"alice", "pw\nsignal SIGTERM"}, OpenVPNCredentials{"alice\r", "pw"}}) {
        try {
            adapter.provideCredentials(credentials);
            ADD_FAILURE() << "accepted";
        } catch (const OpenVPNAdapterError& error) {
            EXPECT_EQ(error.code(), OpenVPNAdapterError::Code::CredentialsFailure);
            EXPECT_FALSE(error.message().contains("SIGTERM")) << "the secret is not in the message";
        }
    }
}

TEST_F(AdapterConfigurationTest, ConnectWithoutConfigurationIsAFatalError)
{
    RecordingDelegate delegate;
    adapter.setDelegate(&delegate);
    adapter.connect(nullptr);
    ASSERT_EQ(delegate.errors.size(), 1u);
    EXPECT_TRUE(delegate.errors[0].isFatal());
    // The user info repeats what isFatal() and message() give, for receivers that read only the
    // map.
    EXPECT_EQ(delegate.errors[0].userInfo().value(OpenVPNAdapterError::fatalKey), true);
    EXPECT_EQ(delegate.errors[0].userInfo().value(OpenVPNAdapterError::messageKey),
            "no configuration applied");
    EXPECT_FALSE(adapter.isRunning());
}

TEST(AdapterEngine, MissingEngineIsAFatalErrorThenDisconnected)
{
    QTemporaryDir runtime;
    auto options = optionsIn(runtime.path());
    options.openvpnProgram = runtime.path() + QStringLiteral("/no-such-openvpn");
    // A program that exists, so the engine's path is the only thing that can fail.
    options.upHookProgram = QStringLiteral("/bin/true");
    OpenVPNAdapter adapter{options};
    RecordingDelegate delegate;
    adapter.setDelegate(&delegate);
    adapter.applyConfiguration(profile(kProfile));
    adapter.connect(nullptr);
    // The end is reported through the event loop. The error is checked only after the event has
    // come, and both lists must then hold exactly one entry.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.events.empty(); }, 5000));
    EXPECT_EQ(delegate.events, std::vector<OpenVPNAdapterEvent>{OpenVPNAdapterEvent::Disconnected});
    ASSERT_EQ(delegate.errors.size(), 1u);
    EXPECT_EQ(delegate.errors[0].code(), OpenVPNAdapterError::Code::EngineFailure);
    EXPECT_TRUE(delegate.errors[0].isFatal());
    EXPECT_FALSE(adapter.isRunning());
}

TEST(AdapterEngine, UpProgramPathWithBlanksIsRefused)
{
    // openvpn splits its --up command at blanks: such a path would run something else.
    QTemporaryDir runtime;
    auto options = optionsIn(runtime.path());
    options.upHookProgram = runtime.path() + QStringLiteral("/my hook");
    // The hook really exists and is executable, which leaves the blank in its path as the reason
    // for the refusal.
    QFile hook(options.upHookProgram);
    ASSERT_TRUE(hook.open(QIODevice::WriteOnly));
    hook.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    hook.close();
    OpenVPNAdapter adapter{options};
    RecordingDelegate delegate;
    adapter.setDelegate(&delegate);
    adapter.applyConfiguration(profile(kProfile));
    adapter.connect(nullptr);
    // No event loop turn is needed: the refusal comes within connect, before an engine counts as
    // running.
    EXPECT_FALSE(adapter.isRunning());
    ASSERT_EQ(delegate.errors.size(), 1u);
    EXPECT_EQ(delegate.errors[0].code(), OpenVPNAdapterError::Code::EngineFailure);
}

TEST(AdapterDirectory, RemovedWithTheAdapter)
{
    QTemporaryDir runtime;
    // Copied out of the inner block because the adapter cannot be asked once it is destroyed. The
    // temporary directory outlives that block, so a missing subdirectory is the adapter's doing.
    QString directory;
    {
        OpenVPNAdapter adapter{optionsIn(runtime.path())};
        adapter.applyConfiguration(profile(kProfile));
        directory = adapter.privateDirectory();
        EXPECT_TRUE(QDir(directory).exists());
    }
    EXPECT_FALSE(QDir(directory).exists());
}

} // namespace
} // namespace ravix::test
