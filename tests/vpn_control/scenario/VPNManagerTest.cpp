/*
 * Checks how VPNManager loads, starts, takes down, resets and restores OpenVPN and IKEv2 tunnels,
 * with fake back-ends in place of real ones. The fakes write their calls to one log in the
 * factory, which tests compare to see what was called and in what order. The manager sleeps on a
 * virtual clock: run() drives a coroutine to its end through drive(), which moves that clock to
 * the next deadline, so waits can be measured exactly. Tests that need a back-end of each kind
 * call loadBoth() first, while the restore tests describe the system's state in the factory and
 * then call setup().
 */
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/async/CancelledError.h"
#include "platform/async/VirtualClock.h"
#include "platform/netext/client/NetdClient.h"
#include "tests/support/FakeVPNBackendFactory.h"
#include "tests/support/netd/ScriptedNetd.h"
#include "vpn_control/IKEv2Error.h"
#include "vpn_control/VPNConnectError.h"
#include "vpn_control/VPNManager.h"

namespace ravix::test {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// A VPN manager over fake back-ends in virtual time.
class VPNManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(storeBase.isValid());
        VPNManager::Options options;
        options.factory = factory;
        options.clock = &clock;
        options.keychainLocation.baseFolder = storeBase.path().toStdString();
        options.keychainLocation.folderName = "net.ravix.manager";
        options.bundleIdentifier = [] { return std::optional<std::string>("net.ravix.manager"); };
        vpn = std::make_unique<VPNManager>(options);
    }

    // Only `autoConnect` differs between tests: it is on by default and off in the test that
    // resets without loaded back-ends.
    OpenVPNConfig config(bool autoConnect = true)
    {
        return OpenVPNConfig("", std::nullopt, "RAVIX", "net.ravix.manager", "https://127.0.0.1:1",
                QByteArray(32, 'k'), OSPlatform::macOS, true, autoConnect, 0, false);
    }

    // Runs `task` to its end, moving virtual time on whenever somebody sleeps. Rethrows its failure.
    template <class T>
    void run(QCoro::Task<T> task)
    {
        bool done = false;
        std::exception_ptr failure;
        // A coroutine lambda keeps its captures in the closure object and not in the coroutine
        // frame. The closure therefore has a name and lives as long as this function, instead of
        // being a temporary that is called in place.
        auto runnerBody = [&]() -> QCoro::Task<> {
            try {
                co_await task;
            } catch (...) {
                // Nobody awaits `runner`, so an exception would be lost inside it. It is carried
                // out by hand and thrown again at the end of run(), where EXPECT_THROW or a catch
                // block of the test can see it.
                failure = std::current_exception();
            }
            done = true;
        };
        auto runner = runnerBody(); // the closure outlives its coroutine
        drive([&] { return done; });
        // On a time-out this leaves run() only: the test is marked as failed, but its next
        // statements still run.
        ASSERT_TRUE(done);
        if (failure)
            std::rethrow_exception(failure);
    }

    bool drive(const std::function<bool()>& done)
    {
        QElapsedTimer timer;
        timer.start();
        // Real time is limited to 10 seconds. Each turn first lets the event loop finish what is
        // ready, and the clock jumps only if the condition is still open and somebody sleeps. No
        // virtual time passes beyond the deadlines that were waited for, which is why tests can
        // compare durations for equality.
        while (!done() && timer.elapsed() < 10000) {
            QTest::qWait(1);
            if (!done() && clock.pendingSleeps() > 0)
                clock.advanceToNextDeadline();
        }
        return done();
    }

    // Gives the manager a back-end of each kind, as a connect leaves them.
    void loadBoth()
    {
        // The OpenVPN load fails without these settings, so they have to be assigned before it.
        vpn->openVPNCofig = config();
        run(vpn->loadVPN(VPNType::openVPN, ConnectModel{"192.0.2.1", "192.0.2.2", "id", "pw", "profile"},
                "SUB-1", std::nullopt));
        run(vpn->loadVPN(VPNType::ikev2, ConnectModel{"192.0.2.1", "192.0.2.2", "id", "pw", "pem"}, "SUB-1",
                std::nullopt));
        // Drops the calls that loading made, so that a test's log starts with its own action.
        factory->log->clear();
    }

    QTemporaryDir storeBase;
    platform::VirtualClock clock;
    std::shared_ptr<FakeVPNBackendFactory> factory = std::make_shared<FakeVPNBackendFactory>();
    std::unique_ptr<VPNManager> vpn;
};

TEST_F(VPNManagerTest, DisconnectTakesBothKindsDownIKEv2First)
{
    loadBoth();
    vpn->current = CurrentVPN{VPNType::openVPN, "SUB-1", std::nullopt};
    const auto before = clock.now();

    run(vpn->disconnect());

    EXPECT_THAT(*factory->log,
            ElementsAre("ikev2.stopAndRemove", "openvpn.disableProfile", "openvpn.stopAndRemove"));
    // 0.2 s after IKEv2, 1 s after switching OpenVPN on demand off, 0.2 s after OpenVPN.
    EXPECT_EQ(clock.now() - before, std::chrono::milliseconds(1400));
    EXPECT_FALSE(vpn->current);
    EXPECT_FALSE(vpn->openVPNBackend());
    EXPECT_FALSE(vpn->ikev2Backend());
    EXPECT_FALSE(vpn->isDisconnecting);
}

TEST_F(VPNManagerTest, DisconnectWhileOneRunsJoinsItInsteadOfRunningTwice)
{
    loadBoth();
    bool firstDone = false;
    bool secondDone = false;
    bool secondBeforeFirst = false;
    auto firstBody = [&]() -> QCoro::Task<> {
        co_await vpn->disconnect();
        firstDone = true;
    };
    auto first = firstBody(); // the closure outlives its coroutine
    auto secondBody = [&]() -> QCoro::Task<> {
        co_await vpn->disconnect();
        // Read at the moment the second call returns: true would mean that it came back while the
        // first was still taking tunnels down.
        secondBeforeFirst = !firstDone;
        secondDone = true;
    };
    auto second = secondBody(); // the closure outlives its coroutine
    EXPECT_FALSE(secondDone);   // it waits for the running one, which is not down yet

    ASSERT_TRUE(drive([&] { return firstDone && secondDone; }));
    EXPECT_FALSE(secondBeforeFirst);
    // One stop per kind over both calls shows that the second call only waited and added no work
    // of its own.
    EXPECT_EQ(factory->count("openvpn.stopAndRemove"), 1);
    EXPECT_EQ(factory->count("ikev2.stopAndRemove"), 1);
}

TEST_F(VPNManagerTest, DisconnectGoesOnAfterAFailingKind)
{
    loadBoth();
    // `back()` is the back-end that loadBoth() has just loaded. IKEv2 is taken down first, so this
    // failure comes before OpenVPN has been touched, and the OpenVPN removal checked below must
    // have happened after it.
    factory->ikev2s.back()->failures["stopAndRemove"] =
            std::make_exception_ptr(IKEv2Error::constraints(IKEv2Step::load, "refused"));

    run(vpn->disconnect()); // never fails

    EXPECT_EQ(factory->count("openvpn.stopAndRemove"), 1);
    EXPECT_TRUE(vpn->ikev2Backend()); // the failed kind keeps its back-end
    EXPECT_FALSE(vpn->openVPNBackend());
}

TEST_F(VPNManagerTest, ResetStopsAtTheFirstFailureAndSaysSo)
{
    loadBoth();
    vpn->current = CurrentVPN{VPNType::openVPN, "SUB-1", std::nullopt};
    factory->ikev2s.back()->failures["stopAndRemove"] =
            std::make_exception_ptr(IKEv2Error::constraints(IKEv2Step::load, "refused"));

    // Unlike disconnect(), resetAll() passes the failure on. IKEv2 comes first here too, so
    // OpenVPN is never reached: its back-end stays, and so does the record of the current tunnel.
    EXPECT_THROW(run(vpn->resetAll()), IKEv2Error);

    EXPECT_EQ(factory->count("openvpn.stopAndRemove"), 0);
    EXPECT_TRUE(vpn->openVPNBackend());
    ASSERT_TRUE(vpn->current);
    EXPECT_EQ(vpn->current->subID, std::optional<std::string>("SUB-1"));
}

TEST_F(VPNManagerTest, ResetMakesMissingBackEndsAndRemovesEveryProfile)
{
    vpn->openVPNCofig = config(false);
    // Without loadBoth() the manager has no back-ends and resetAll() must make them. The hook
    // gives the new OpenVPN back-end a profile that is already connected, and the log then has to
    // show `initilize` before the removal.
    factory->prepareOpenVPN = [](FakeOpenVPNBackend& backend) {
        backend.profiles = {{"SUB-OLD", platform::VPNStatus::Connected, std::nullopt}};
    };
    vpn->current = CurrentVPN{VPNType::openVPN, "SUB-OLD", std::nullopt};

    run(vpn->resetAll());

    EXPECT_THAT(*factory->log,
            ElementsAre("ikev2.stopAndRemove", "openvpn.initilize", "openvpn.stopAndRemove"));
    EXPECT_FALSE(vpn->current);
    EXPECT_FALSE(vpn->openVPNBackend());
}

TEST_F(VPNManagerTest, RestoreWithBothKindsUpKeepsTheIKEv2Tunnel)
{
    // Both kinds report a tunnel that is up: SUB-B over OpenVPN, and SUB-C over IKEv2, connected
    // 500 seconds later. Only one can become `current`.
    factory->prepareOpenVPN = [](FakeOpenVPNBackend& backend) {
        backend.profiles = {{"SUB-A", platform::VPNStatus::Disconnected, std::nullopt},
                {"SUB-B", platform::VPNStatus::Connected, QDateTime::fromSecsSinceEpoch(1'800'000'000)}};
    };
    factory->ikev2System->status = platform::VPNStatus::Connected;
    factory->ikev2System->profileName = "SUB-C";
    factory->ikev2System->connectedDate = QDateTime::fromSecsSinceEpoch(1'800'000'500);
    // The spy is attached before setup() so that the signal cannot be missed. Restoring may go on
    // after setup() has returned, so the test drives the event loop until the signal comes.
    QSignalSpy restored(vpn.get(), &VPNManager::restored);

    vpn->setup(false, config(), false);
    ASSERT_TRUE(drive([&] { return restored.count() == 1; }));

    ASSERT_TRUE(vpn->current);
    EXPECT_EQ(*vpn->current,
            (CurrentVPN{VPNType::ikev2, "SUB-C", QDateTime::fromSecsSinceEpoch(1'800'000'500)}));
    EXPECT_EQ(vpn->vpnStatus, platform::VPNStatus::Connected);
}

TEST_F(VPNManagerTest, RestoreFindsTheFirstOpenVPNProfileThatIsUp)
{
    // SUB-A is Invalid and is passed over. SUB-B is Reasserting, which counts as up, so it wins
    // over SUB-C although that one is Connected: the order of the list decides, not the better
    // status.
    factory->prepareOpenVPN = [](FakeOpenVPNBackend& backend) {
        backend.profiles = {{"SUB-A", platform::VPNStatus::Invalid, std::nullopt},
                {"SUB-B", platform::VPNStatus::Reasserting, QDateTime::fromSecsSinceEpoch(1'800'000'000)},
                {"SUB-C", platform::VPNStatus::Connected, std::nullopt}};
    };
    factory->ikev2System->status = platform::VPNStatus::Disconnected;
    QSignalSpy restored(vpn.get(), &VPNManager::restored);

    vpn->setup(false, config(), false);
    ASSERT_TRUE(drive([&] { return restored.count() == 1; }));

    ASSERT_TRUE(vpn->current);
    EXPECT_EQ(*vpn->current,
            (CurrentVPN{VPNType::openVPN, "SUB-B", QDateTime::fromSecsSinceEpoch(1'800'000'000)}));
    // The profile's status is taken over as it is and not raised to Connected.
    EXPECT_EQ(vpn->vpnStatus, platform::VPNStatus::Reasserting);
}

TEST_F(VPNManagerTest, StartWithoutBackEndFailsAndLeavesNoRecord)
{
    // A plain try block instead of EXPECT_THROW, because the error's kind and type are checked as
    // well. FAIL() is reached only when the start ends without an exception.
    try {
        run(vpn->startVPN(VPNType::ikev2));
        FAIL() << "the start did not fail";
    } catch (const VPNConnectError& error) {
        EXPECT_EQ(error.kind(), VPNConnectError::Case::notFoundService);
        EXPECT_EQ(error.type(), VPNType::ikev2);
    }
    EXPECT_FALSE(vpn->isConnectedVPN());
}

TEST_F(VPNManagerTest, ProviderMessagesGoOnlyToACurrentOpenVPNTunnel)
{
    loadBoth();
    // Starts with a value, so that the empty answer expected in the first round must come from the
    // call and not from the initial state.
    std::optional<OpenVPNMessageResponse> answer = OpenVPNMessageResponse::Idle{};
    factory->openVPNs.back()->lastStatusAnswer = OpenVPNMessageResponse::Stop{};
    const auto ask = [&]() -> QCoro::Task<> {
        answer = co_await vpn->sendProviderMessage(OpenVPNMessageRequest::status);
    };

    // The three records that must not lead to a message: none at all, a default-made one, and one
    // for an IKEv2 tunnel, even though an OpenVPN back-end is loaded and would answer.
    for (const auto& record : {std::optional<CurrentVPN>(), std::optional(CurrentVPN{}),
                 std::optional(CurrentVPN{VPNType::ikev2, "SUB-1", std::nullopt})}) {
        vpn->current = record;
        run(ask());
        EXPECT_FALSE(answer);
    }
    // The count shows that the message was not sent at all, rather than sent and its answer
    // dropped.
    EXPECT_EQ(factory->count("openvpn.message(status)"), 0);

    vpn->current = CurrentVPN{VPNType::openVPN, "SUB-1", std::nullopt};
    run(ask());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind(), OpenVPNMessageResponse::Case::stop);
}

TEST_F(VPNManagerTest, LoadsNeedSettingsAndCompleteConnectInfo)
{
    // This test has assigned no settings and the connect info is empty. The load has to fail
    // before it asks the factory for a back-end, so the factory's list stays empty.
    EXPECT_THROW(run(vpn->loadVPN(VPNType::openVPN, ConnectModel{}, "SUB-1", std::nullopt)), VPNConnectError);
    EXPECT_TRUE(factory->openVPNs.empty());

    // A missing text fails after the IKEv2 back-end was replaced by one without configuration.
    EXPECT_THROW(run(vpn->loadVPN(VPNType::ikev2,
                         ConnectModel{"192.0.2.1", "192.0.2.2", "id", std::nullopt, "pem"}, "SUB-1",
                         std::nullopt)),
            VPNConnectError);
    ASSERT_EQ(factory->ikev2s.size(), 1u);
    EXPECT_FALSE(factory->ikev2s[0]->madeWith);
    // The load failed, yet the manager holds the new back-end: replacing it comes before the
    // connect info is checked.
    EXPECT_EQ(vpn->ikev2Backend(), factory->ikev2s[0]);
}

TEST_F(VPNManagerTest, CancelledStartWaitEndsAtOnceWithTheTunnelRecorded)
{
    loadBoth();
    platform::CancellationSource source;
    bool cancelled = false;
    auto startBody = [&]() -> QCoro::Task<> {
        try {
            co_await vpn->startVPN(VPNType::openVPN, source.token());
        } catch (const platform::CancelledError&) {
            cancelled = true;
        }
    };
    auto start = startBody(); // the closure outlives its coroutine
    // A QCoro task runs at once up to its first suspension, so the start is already in its settle
    // wait here, and that wait is the one pending sleep.
    ASSERT_EQ(clock.pendingSleeps(), 1u);
    source.cancel();
    ASSERT_TRUE(drive([&] { return cancelled; }));
    // The tunnel was recorded before the wait began, and cancelling the wait does not take the
    // record back.
    ASSERT_TRUE(vpn->current);
    EXPECT_EQ(vpn->current->type, VPNType::openVPN);
}

// ravix-netd's report that a tunnel is connected ends the start's settle wait and the attempt's next poll
// wait at once, so that the window shows it without a second's delay; it counts once: the wait after it is
// a whole one, and without a report every wait is whole.
TEST_F(VPNManagerTest, AConnectedReportShortensTheAttemptsWaitsOnce)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/netd.sock";
    bool report = false;
    // Answers each request with a result frame. Once `report` is set, a status event goes out
    // ahead of that frame, so any request is enough to make the service report a connected tunnel.
    ScriptedNetd netd(path, [&](const platform::Json& request) {
        std::vector<platform::Json> frames;
        if (report)
            frames.push_back({{"event", "status"}, {"profileId", "p1"},
                    {"status", static_cast<int>(platform::VPNStatus::Connected)},
                    {"connectedDate", nullptr}});
        frames.push_back(platform::resultFrame(request.at("id").get<std::int64_t>(), {}));
        return frames;
    });
    ASSERT_TRUE(netd.listening());
    platform::NetdClient client(path, clock);
    vpn->watchService(client);
    loadBoth();
    // Gives the virtual time that a wait took; real time spent in the event loop does not count.
    const auto waited = [&](const std::function<QCoro::Task<>()>& wait) {
        const auto before = clock.now();
        run(wait());
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - before);
    };

    // No report has been sent yet, so the settle wait must run its full length.
    EXPECT_GE(waited([&] { return vpn->startVPN(VPNType::openVPN); }), VPNManager::kStartSettleWait);

    bool started = false;
    auto startBody = [&]() -> QCoro::Task<> {
        co_await vpn->startVPN(VPNType::openVPN);
        started = true;
    };
    const auto before = clock.now();
    auto start = startBody(); // the closure outlives its coroutine
    ASSERT_EQ(clock.pendingSleeps(), 1u);
    report = true;
    auto ask = client.request("hello"); // the tunnel comes up; real time only, the clock stands
    // drive() must not be used here: it would move the clock to the deadline and end the settle
    // wait itself, so the test could no longer tell whether the report did it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, 5000));
    EXPECT_EQ(clock.now(), before) << "the settle wait ran on after the report";
    // If this poll slept at all, drive() would move the clock to its deadline and the result would
    // be 1000 ms. Zero means that the report was still unspent, and this call uses it up for the
    // next one.
    EXPECT_EQ(waited([&] { return vpn->waitUnlessConnected(1000ms, true); }), 0ms) << "the poll waited";
    EXPECT_EQ(waited([&] { return vpn->waitUnlessConnected(1000ms, true); }), 1000ms) << "counted twice";
}

} // namespace
} // namespace ravix::test
