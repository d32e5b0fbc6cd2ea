// The pacing of the engine's restarts: what each restart of openvpn 2.6 was, how long the next try waits
// and when the adapter gives up. The log lines and restart reasons are openvpn 2.6.14's own; then the
// adapter against a scripted engine, in virtual time.

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "openvpn_adapter/EngineRestartPacing.h"
#include "openvpn_adapter/OpenVPNAdapter.h"
#include "platform/async/VirtualClock.h"
#include "testbed/BinDir.h"
#include "tests/support/FakeOpenVPNAdapterDelegate.h"

namespace ravix::test {
namespace {

using namespace std::chrono_literals;
using Kind = EngineFailureKind;

// The two push errors come in the order the engine logs them, and so do the two certificate errors
// below. The give-up tests log such a pair and expect the first, more telling line to be quoted,
// not the general one after it.
const QString kPushedCompression = QStringLiteral(
        "OPTIONS ERROR: server pushed compression settings that are not allowed and will result in a "
        "non-working connection. See also allow-compression in the manual.");
const QString kPushNotApplied = QStringLiteral("ERROR: Failed to apply push options");
const QString kWrongName = QStringLiteral("VERIFY X509NAME ERROR: CN=server, must be other");
const QString kVerifyFailed =
        QStringLiteral("OpenSSL: error:0A000086:SSL routines::certificate verify failed:");

// One failed try as the engine reports it. The reason alone does not decide the kind: "tls-error"
// stands for Unreachable after a handshake that timed out, but for TlsFailed after a certificate
// error in the log.
struct KindCase
{
    const char* name;
    QString reason;    // of the RECONNECTING state
    QStringList lines; // logged during the try
    Kind expected;
};

// gtest finds this by argument-dependent lookup and prints the case by its name in failure
// messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const KindCase& c, std::ostream* os)
{
    *os << c.name;
}

class RestartKindTest : public testing::TestWithParam<KindCase>
{
};

TEST_P(RestartKindTest, ComesFromTheReasonAndTheLinesOfTheTry)
{
    EngineRestartPacing pacing;
    // The lines go in before the restart, as the engine logs what went wrong before it reports
    // RECONNECTING. The kind can be read straight after noteRestart, with no hold needed.
    for (const QString& line : GetParam().lines)
        pacing.noteLog(line);
    pacing.noteRestart(GetParam().reason);
    EXPECT_EQ(pacing.lastKind(), GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Openvpn26, RestartKindTest, testing::Values(
    KindCase{"TcpServerDown",        "connection-failed", {"TCP: connect to [AF_INET]10.99.0.1:1194 failed: Connection refused"}, Kind::Unreachable},
    KindCase{"UdpServerSilent",      "tls-error",         {"TLS Error: TLS key negotiation failed to occur within 60 seconds (check your network connectivity)", "TLS Error: TLS handshake failed"}, Kind::Unreachable},
    KindCase{"ServerRestarting",     "connection-reset",  {"Connection reset, restarting [0]"}, Kind::Unreachable},
    KindCase{"ServerPaused",         "ping-restart",      {"[server] Inactivity timeout (--ping-restart), restarting"}, Kind::Unreachable},
    KindCase{"StreamEndedInTls",     "tls-error",         {"OpenSSL: error:0A000126:SSL routines::unexpected eof while reading"}, Kind::Unreachable},
    KindCase{"WrongServerName",      "tls-error",         {kWrongName, kVerifyFailed, "TLS_ERROR: BIO read tls_read_plaintext error"}, Kind::TlsFailed},
    KindCase{"ExpiredCertificate",   "tls-error",         {"VERIFY ERROR: depth=0, error=certificate has expired: CN=server"}, Kind::TlsFailed},
    KindCase{"ProtocolRefused",      "tls-error",         {"OpenSSL: error:0A00042E:SSL routines::tlsv1 alert protocol version:"}, Kind::TlsFailed},
    KindCase{"PushedCompression",    "process-push-msg-failed", {kPushedCompression, kPushNotApplied}, Kind::PushRefused},
    KindCase{"TunDeviceBusy",        "process-push-msg-failed", {"ERROR: Cannot ioctl TUNSETIFF ravix0: Device or resource busy (errno=16)"}, Kind::Other},
    KindCase{"OurOwnReconnect",      "SIGUSR1",           {}, Kind::None},
    KindCase{"ServerRefusesForNow",  "auth-temp-failure (server temporary reject)", {}, Kind::AuthFailed},
    KindCase{"SessionTokenRefused",  "auth-failure (auth-token)", {}, Kind::AuthFailed},
    KindCase{"SomethingNew",         "who-knows",         {}, Kind::Other}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// One restart with `reason` after a try that logged `lines`, then the engine's hold of `engineSeconds`.
EngineRestartPacing::Verdict restart(EngineRestartPacing& pacing, const QString& reason, int engineSeconds,
        const QStringList& lines = {}, double jitter = 0.0)
{
    // The order is that of a real try: log lines, the RECONNECTING reason, then the hold that asks
    // for the verdict. The default jitter of 0 adds no random share, so the tests can compare
    // exact delays.
    for (const QString& line : lines)
        pacing.noteLog(line);
    pacing.noteRestart(reason);
    return pacing.onHold(engineSeconds, jitter);
}

TEST(EngineRestartPacing, ADownServerIsTriedAgainWhenOpenvpnWouldAndOtherRepeatsWaitLonger)
{
    // openvpn 2.6's own pauses against a TCP server that refuses, 1 1 1 1 2 4 8 ... seconds: they grow by
    // themselves and are kept. A failure of another kind that repeats doubles the adapter's own wait from
    // the second in a row, up to a minute, where openvpn would not wait.
    struct Row
    {
        const char* reason;
        // The pause the engine names at each hold, in seconds, one entry per restart. The loop
        // indexes `expected` with the same n, so both lists need the same length.
        std::vector<int> openvpn;
        std::vector<std::chrono::milliseconds> expected;
    };
    // In the second row the adapter's own wait is 0, 1, 2, 4, 8, 16, 32 s, and the next step of 64
    // s is cut to 60 s. The last hold names 5 s and still gets 60 s, as the longer wait wins. The
    // cap is not for the engine's own pauses: the first row passes 64 s and 128 s through.
    const Row rows[] = {
            {"connection-failed", {1, 1, 1, 1, 2, 4, 8, 16, 32, 64, 128},
                    {1s, 1s, 1s, 1s, 2s, 4s, 8s, 16s, 32s, 64s, 128s}},
            {"who-knows", {0, 0, 0, 0, 0, 0, 0, 0, 0, 5}, {0s, 1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s}},
    };
    for (const auto& row : rows) {
        // A new pacing for each row, so that the streak of one kind does not run on into the next
        // row.
        EngineRestartPacing pacing;
        for (std::size_t n = 0; n < row.openvpn.size(); ++n) {
            const auto verdict = restart(pacing, QString::fromLatin1(row.reason), row.openvpn[n]);
            // Ten or more restarts in a row of these two kinds do not end the connection, unlike
            // refused pushes and failed TLS handshakes, which end it at the third.
            EXPECT_FALSE(verdict.giveUp) << "tried for as long as the member wants";
            EXPECT_EQ(verdict.delay, row.expected[n]) << row.reason << ", restart " << n + 1;
        }
    }
}

TEST(EngineRestartPacing, JitterLengthensTheWaitByUpToAQuarterAndNeverMoreThanASecond)
{
    struct Row
    {
        int openvpn;
        double jitter;
        std::chrono::milliseconds expected;
    };
    // The share is the jitter times a quarter of the wait, then cut to 1 s. For 4 s and 0.5 that
    // is 0.5 s. For 40 s and 0.1 it is a full second, which shows that the cut comes after the
    // multiplication: cutting the quarter first would give 40.1 s. A wait of 0 has no quarter to
    // share out.
    const Row rows[] = {{4, 0.5, 4500ms}, {4, 1.0, 5000ms}, {40, 0.1, 41000ms}, {300, 0.99, 301000ms},
            {0, 0.99, 0ms}};
    for (const auto& row : rows) {
        EngineRestartPacing pacing;
        EXPECT_EQ(restart(pacing, QStringLiteral("connection-failed"), row.openvpn, {}, row.jitter).delay,
                row.expected)
                << row.openvpn << " s, jitter " << row.jitter;
    }
}

TEST(EngineRestartPacing, TheRandomSharesNeverAddUpBehindOpenvpnsSchedule)
{
    // Each try lies behind openvpn's own schedule by its latest share alone: 1 s, then 0.5 s, then 0.
    EngineRestartPacing pacing;
    // The pacing is captured by reference, so the calls build on each other: each delay is the
    // engine's pause plus the new share less the share of the call before.
    const auto next = [&](int openvpn, double jitter) {
        return restart(pacing, QStringLiteral("connection-failed"), openvpn, {}, jitter).delay;
    };
    // A quarter of 8 s is 2 s, cut to 1 s, which makes 9 s.
    EXPECT_EQ(next(8, 1.0), 9000ms);
    // The new share of 1 s and the 1 s already added last time cancel out, so the wait is the bare
    // 16 s.
    EXPECT_EQ(next(16, 1.0), 16000ms);
    // The new share is 0.125 of 4 s, so 0.5 s. Taking back the last 1 s gives 16 + 0.5 - 1 = 15.5
    // s.
    EXPECT_EQ(next(16, 0.125), 15500ms);
    // Taking back the last 0.5 s from a pause of 0 would give a negative wait, so the result is
    // held at 0.
    EXPECT_EQ(next(0, 0.0), 0ms) << "never less than nothing";
}

TEST(EngineRestartPacing, AServerThatRefusesForNowIsAskedAgainAfterItsPauseBounded)
{
    const QString reason = QStringLiteral("auth-temp-failure (server temporary reject)");
    EngineRestartPacing pacing;
    // The server's pause is noted before the restart it belongs to. The delay is the longer of
    // this pause and the engine's, with the server's part bounded by kMaxServerPause.
    pacing.noteServerPause(5s);
    EXPECT_EQ(restart(pacing, reason, 2).delay, 5s) << "longer than openvpn's own";
    pacing.noteServerPause(1s);
    EXPECT_EQ(restart(pacing, reason, 2).delay, 2s) << "shorter than openvpn's own";
    pacing.noteServerPause(std::chrono::hours(1));
    EXPECT_EQ(restart(pacing, reason, 2).delay, EngineRestartPacing::kMaxServerPause);
    // The hour noted above was used up by the restart before, so this one is back to the engine's
    // 1 s.
    EXPECT_EQ(restart(pacing, QStringLiteral("connection-failed"), 1).delay, 1s) << "for one try only";
}

TEST(EngineRestartPacing, AHoldWithoutARestartBeforeItIsReleasedAtOnce)
{
    EngineRestartPacing pacing;
    EXPECT_EQ(pacing.onHold(0, 0.7).delay, 0ms) << "the first hold";
    // A real failure comes first, so that the pacing has a past when the pause below is checked.
    restart(pacing, QStringLiteral("connection-failed"), 1);
    pacing.noteRestart(QStringLiteral("SIGUSR1")); // a pause: hold on and SIGUSR1
    // Drops the restart just noted, so the next hold counts as one without a restart. Although the
    // engine names 1 s and the jitter is 0.7, the delay is 0.
    pacing.forgetRestart();
    EXPECT_EQ(pacing.onHold(1, 0.7).delay, 0ms) << "the resume releases the pause's hold";
}

TEST(EngineRestartPacing, ARefusedPushEndsTheConnectionAtItsThirdTryWithTheEnginesWords)
{
    const QString reason = QStringLiteral("process-push-msg-failed");
    const QStringList lines{kPushedCompression, kPushNotApplied};
    EngineRestartPacing pacing;
    // Both waits are 1 s: the adapter's own wait is 0 at the first failure and 1 s at the second,
    // no longer than the engine's.
    EXPECT_EQ(restart(pacing, reason, 1, lines).delay, 1s);
    EXPECT_EQ(restart(pacing, reason, 1, lines).delay, 1s);
    const auto third = restart(pacing, reason, 1, lines);
    // giveUp holds a text only when the pacing gives up, so it is tested before it is
    // dereferenced.
    ASSERT_TRUE(third.giveUp);
    EXPECT_EQ(*third.giveUp,
            "the options the server pushed were refused 3 times in a row: " + kPushedCompression);
}

TEST(EngineRestartPacing, AFailedCertificateCheckEndsItToo)
{
    EngineRestartPacing pacing;
    const QString reason = QStringLiteral("tls-error");
    restart(pacing, reason, 1, {kWrongName, kVerifyFailed});
    restart(pacing, reason, 1, {kWrongName, kVerifyFailed});
    // The third failure in a row ends it whatever pause the engine names, here 2 s. The text
    // quotes the name mismatch, which says more than the OpenSSL line logged after it.
    const auto third = restart(pacing, reason, 2, {kWrongName, kVerifyFailed});
    ASSERT_TRUE(third.giveUp);
    EXPECT_EQ(*third.giveUp, "the TLS handshake with the server failed 3 times in a row: " + kWrongName);
}

TEST(EngineRestartPacing, OnlyFailuresOfOneKindInARowWithNoConnectionBetweenCount)
{
    const QString push = QStringLiteral("process-push-msg-failed");
    const QStringList lines{kPushedCompression};
    EngineRestartPacing pacing;
    restart(pacing, push, 1, lines);
    restart(pacing, push, 1, lines);
    // A failure of another kind breaks the streak of two. Without that, the next refused push
    // would be the third and give up.
    restart(pacing, QStringLiteral("connection-reset"), 1);
    EXPECT_FALSE(restart(pacing, push, 1, lines).giveUp);
    EXPECT_FALSE(restart(pacing, push, 1, lines).giveUp);
    // Two refused pushes have been counted again by now. A connection in between sets the count
    // back, so the next one is number 1, as the streak confirms.
    pacing.noteConnected();
    EXPECT_FALSE(restart(pacing, push, 1, lines).giveUp);
    EXPECT_EQ(pacing.streak(), 1);
}

// The adapter with a scripted engine: it waits for the engine's pause on the injected clock and ends the
// connection where the pacing gives up.
class PacedAdapterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // This small shell script takes the place of the openvpn program. It finds the "script"
        // file beside itself through $0, hands that path to the scripted engine first and then
        // passes on the adapter's own arguments. As a local object the file is flushed and closed
        // when SetUp returns; Linux refuses to run a file that is still open for writing.
        QFile wrapper(folder.filePath(QStringLiteral("openvpn")));
        ASSERT_TRUE(wrapper.open(QIODevice::WriteOnly));
        wrapper.write("#!/bin/sh\nexec "
                + QFile::encodeName(binPath(QStringLiteral("openvpn_scripted_engine")))
                + " \"$(dirname \"$0\")/script\" \"$@\"\n");
        wrapper.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // Ends the adapter while the folder, the clock and the delegate it works with are all still
    // there.
    void TearDown() override { adapter.reset(); }

    // Writes the engine's script, then builds the adapter and connects. The text before the first
    // "---" is the greeting and the first hold; each block after a "---" is what the engine sends
    // in one try.
    void start(const QStringList& tries,
            const QByteArray& profile = "client\ndev tun\nremote 192.0.2.1 1194\n", HostLookup lookup = {})
    {
        QFile script(folder.filePath(QStringLiteral("script")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info\n"
                     ">HOLD:Waiting for hold release:0\n");
        for (const QString& lines : tries)
            script.write("---\n" + lines.toUtf8());
        // Closing flushes the script to disk before connect starts the process that reads it.
        script.close();

        OpenVPNAdapterOptions options;
        options.openvpnProgram = folder.filePath(QStringLiteral("openvpn"));
        options.upHookProgram = QStringLiteral("/bin/true");
        options.runtimeDirectory = folder.path();
        // With no random share the tests can compare waits to the millisecond.
        options.jitter = [] { return 0.0; };
        options.lookUpHost = std::move(lookup);
        adapter = std::make_unique<OpenVPNAdapter>(options, clock);
        adapter->setDelegate(&delegate);
        OpenVPNConfiguration configuration;
        configuration.fileContent = profile;
        adapter->applyConfiguration(configuration);
        adapter->connect(nullptr);
    }

    // Waits until the engine has logged `marker`: everything it sent before has been handled.
    bool waitForLog(const QString& marker)
    {
        // Runs the Qt event loop for up to 10 s of real time, so that the engine's output is
        // handled. The virtual clock stands still meanwhile: a wait of the adapter ends only when
        // a test advances it.
        return QTest::qWaitFor([&] { return delegate.logLines.contains(marker); }, 10'000);
    }

    // The distance from now to the nearest deadline on the virtual clock. It is meaningful once
    // the "held" marker is in, as the hold that sets the deadline was handled before it.
    std::chrono::milliseconds nextWait() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.nextDeadline() - clock.now());
    }

    QString profileText() const { return QString::fromUtf8(adapter->engineOptionText()); }

    // Counts whole lines equal to `command` in the record of what the engine was sent. A file that
    // does not exist yet counts as 0.
    int commands(const QString& command) const
    {
        QFile file(folder.filePath(QStringLiteral("commands")));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return static_cast<int>(QString::fromUtf8(file.readAll()).split('\n').count(command));
    }

    QTemporaryDir folder;
    platform::VirtualClock clock;
    FakeOpenVPNAdapterDelegate delegate;
    // Declared last, so it would also be destroyed before the members above, as C++ destroys
    // members in reverse order.
    std::unique_ptr<OpenVPNAdapter> adapter;
};

// The output of one failed try. For 1, "connection-failed" and 4 it ends with the RECONNECTING
// state, a hold naming 4 s and the log line "held 1". The marker comes after the hold, so a test
// that has seen it knows the hold was handled. The try number also fills the time field.
QString failedTry(int n, const QString& reason, int engineSeconds, const QString& logged = {})
{
    QString lines = QStringLiteral(">STATE:%1,TCP_CONNECT,,,,,,\n").arg(n);
    if (!logged.isEmpty())
        lines += QStringLiteral(">LOG:%1,E,%2\n").arg(n).arg(logged);
    return lines
            + QStringLiteral(">STATE:%1,RECONNECTING,%2,,,,,\n>HOLD:Waiting for hold release:%3\n"
                             ">LOG:%1,I,held %1\n")
                      .arg(n)
                      .arg(reason)
                      .arg(engineSeconds);
}

TEST_F(PacedAdapterTest, TheNextTryWaitsForTheEnginesPauseAndLongerWhenTheFailureRepeats)
{
    // Three failures of one kind, then two of another. The change of kind starts a new streak, so
    // the fourth failure has no wait of its own and the fifth has 1 s.
    start({failedTry(1, "connection-failed", 4), failedTry(2, "connection-failed", 1),
            failedTry(3, "connection-failed", 1), failedTry(4, "who-knows", 0),
            failedTry(5, "who-knows", 0)});
    ASSERT_TRUE(waitForLog("held 1"));
    EXPECT_EQ(nextWait(), 4s) << "openvpn's own pause";
    EXPECT_EQ(commands("hold release"), 1) << "only the first hold was released";
    clock.advance(4s);
    ASSERT_TRUE(waitForLog("held 2"));
    EXPECT_EQ(nextWait(), 1s);
    clock.advance(1s);
    ASSERT_TRUE(waitForLog("held 3"));
    EXPECT_EQ(nextWait(), 1s) << "a server that is down is tried again when openvpn would";
    clock.advance(1s);
    // "held 4" is not waited for: that hold names 0 s and is released without the clock moving, so
    // the engine runs on to the fifth try by itself.
    ASSERT_TRUE(waitForLog("held 5"));
    EXPECT_EQ(nextWait(), 1s) << "the second failure of another kind waits longer than openvpn would";
    // One release for the first hold and one after each of the first four tries; the fifth hold is
    // still waiting.
    EXPECT_EQ(commands("hold release"), 5) << "the first of another kind was released at once";
    EXPECT_FALSE(delegate.fatalError());
    EXPECT_EQ(delegate.count(OpenVPNAdapterEvent::Reconnecting), 5);
}

// "AUTH_FAILED,TEMP" as openvpn 2.6 reports it: the server's words, a failed verification, a restart.
QString busyTry(int n, int backoff)
{
    // The verification line is the same one a wrong password gives. What tells the two apart is
    // the log line before it and the reason of the restart. A backoff of 0 stands for no pause,
    // and the hold names the engine's own 2 s.
    return QStringLiteral(">STATE:%1,AUTH,,,,,,\n"
                          ">LOG:%1,I,AUTH: Received control message: AUTH_FAILED,TEMP[backoff %2]: busy\n"
                          ">PASSWORD:Verification Failed: 'Auth'\n"
                          ">STATE:%1,RECONNECTING,auth-temp-failure (server temporary reject),,,,,\n"
                          ">HOLD:Waiting for hold release:2\n>LOG:%1,I,held %1\n")
            .arg(n)
            .arg(backoff);
}

TEST_F(PacedAdapterTest, ABusyServerIsAskedAgainAfterItsPauseAndNeverTakenForAWrongPassword)
{
    // The fifth refusal in a row ends the connection, so the sixth block is there to show up if
    // the engine were released once more.
    start({busyTry(1, 5), busyTry(2, 0), busyTry(3, 5), busyTry(4, 5), busyTry(5, 5), busyTry(6, 5)});
    ASSERT_TRUE(waitForLog("held 1"));
    EXPECT_EQ(nextWait(), 5s) << "the server's pause, longer than openvpn's own";
    ASSERT_EQ(delegate.errors.size(), 1u);
    EXPECT_EQ(delegate.errors[0].code(), OpenVPNAdapterError::Code::ServerBusy);
    EXPECT_FALSE(delegate.errors[0].isFatal());
    EXPECT_EQ(delegate.errors[0].message(), "the server is busy for now and is asked again after 5 s: busy");
    clock.advanceToNextDeadline();
    ASSERT_TRUE(waitForLog("held 2"));
    // The 5 s of the first refusal are not carried over to this one.
    EXPECT_EQ(nextWait(), 2s) << "no pause named: openvpn's own";
    for (int n = 3; n <= 4; ++n) {
        clock.advanceToNextDeadline();
        ASSERT_TRUE(waitForLog(QStringLiteral("held %1").arg(n)));
    }
    clock.advanceToNextDeadline();
    // After the fifth refusal there is no further wait to advance, so the test looks for the
    // Disconnected event instead of a deadline.
    ASSERT_TRUE(
            QTest::qWaitFor([&] { return delegate.count(OpenVPNAdapterEvent::Disconnected) == 1; }, 10'000));
    const auto fatal = delegate.fatalError();
    ASSERT_TRUE(fatal);
    EXPECT_EQ(fatal->code(), OpenVPNAdapterError::Code::ServerBusy);
    EXPECT_EQ(fatal->message(), "the server is busy (5 refusals for now in a row): busy");
    EXPECT_FALSE(delegate.logLines.contains("AUTH_FAILED")) << "told as a wrong password";
    EXPECT_EQ(commands("hold release"), 5) << "no sixth try";
}

TEST_F(PacedAdapterTest, ARefusedPushEndsTheConnectionWithTheEnginesWordsAfterThreeTries)
{
    const QString reason = QStringLiteral("process-push-msg-failed");
    // Four tries are scripted although the third ends it, so that a release too many would be
    // counted below.
    start({failedTry(1, reason, 1, kPushedCompression), failedTry(2, reason, 1, kPushedCompression),
            failedTry(3, reason, 1, kPushedCompression), failedTry(4, reason, 1, kPushedCompression)});
    ASSERT_TRUE(waitForLog("held 1"));
    clock.advanceToNextDeadline();
    ASSERT_TRUE(waitForLog("held 2"));
    clock.advanceToNextDeadline();
    // The clock is not advanced after the third failure: the adapter gives up as it handles that
    // hold, with no wait first.
    ASSERT_TRUE(
            QTest::qWaitFor([&] { return delegate.count(OpenVPNAdapterEvent::Disconnected) == 1; }, 10'000));
    const auto fatal = delegate.fatalError();
    ASSERT_TRUE(fatal);
    EXPECT_EQ(fatal->code(), OpenVPNAdapterError::Code::PushRefused);
    EXPECT_EQ(fatal->message(),
            "the options the server pushed were refused 3 times in a row: " + kPushedCompression);
    EXPECT_EQ(commands("hold release"), 3) << "no fourth try";
    EXPECT_EQ(commands("signal SIGTERM"), 1);
}

// A profile that names its server: openvpn is handed the address looked up just before each try, and
// asks nothing itself (it would wait a second for each answer); a new address gets a new engine.
TEST_F(PacedAdapterTest, ANameIsLookedUpBeforeEachTryAndANewAddressGetsANewEngine)
{
    // The lookup below captures this by reference, so changing it later changes what the next
    // lookup finds.
    QString answer = QStringLiteral("192.0.2.10");
    int lookups = 0;
    start({failedTry(1, "connection-failed", 1), failedTry(2, "connection-failed", 1)},
            "client\ndev tun\nremote vpn.example.com 1194\n",
            [&](const QString&, QObject*, std::function<void(HostLookupResult)> done) {
                ++lookups;
                HostLookupResult result;
                result.addresses = {QHostAddress(answer)};
                // The answer comes from within the call itself, so no event has to pass between
                // lookup and try.
                done(result);
            });
    ASSERT_TRUE(waitForLog("held 1"));
    // Still 1 while the hold waits: the name is looked up when the wait is over, not when it
    // begins, so the address is fresh for the try.
    EXPECT_EQ(lookups, 1);
    EXPECT_TRUE(profileText().contains("\nremote \"192.0.2.10\" \"1194\"\n")) << profileText().toStdString();
    EXPECT_FALSE(profileText().contains("vpn.example.com"));
    EXPECT_FALSE(adapter->engineArguments().contains("--management-query-remote"));
    const qint64 first = adapter->enginePid();

    clock.advanceToNextDeadline();
    ASSERT_TRUE(waitForLog("held 2"));
    EXPECT_EQ(lookups, 2) << "looked up again before the try";
    EXPECT_EQ(adapter->enginePid(), first) << "the same address: the same engine";

    answer = QStringLiteral("192.0.2.20");
    clock.advanceToNextDeadline();
    // The pid may be 0 between the end of the old engine and the start of the new one, so a
    // differing pid alone would not show that the new one runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return adapter->enginePid() != first && adapter->enginePid() != 0; },
            10'000));
    EXPECT_EQ(lookups, 3);
    EXPECT_TRUE(profileText().contains("\nremote \"192.0.2.20\" \"1194\"\n")) << profileText().toStdString();
    // The new process plays the script from its beginning, so its first try logs "held 1" a second
    // time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.logLines.count("held 1") == 2; }, 10'000))
            << "the new engine makes its first try";
    EXPECT_FALSE(delegate.fatalError());
    // Changing engines is not reported to the delegate as the end of the connection.
    EXPECT_EQ(delegate.count(OpenVPNAdapterEvent::Disconnected), 0);
}

} // namespace
} // namespace ravix::test
