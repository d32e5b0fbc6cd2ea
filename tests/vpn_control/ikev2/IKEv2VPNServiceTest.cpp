/*
 * Tests IKEv2VPNService against a fake manager, a keychain in memory and a virtual clock, so waits
 * of many seconds take no real time and their end can be checked exactly. A test sets switches on
 * the fake, such as loadHangs or saveFails, then usually passes an operation to runFor, which
 * starts it through track and moves the clock until the Outcome is done. The checks read the
 * Outcome for time and error, and the fake's counters for what the service asked of it. The fake
 * keeps its state for a whole test, so later rows and blocks see what earlier ones left.
 */
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include <QSslCertificate>

#include "platform/async/VirtualClock.h"
#include "platform/keychain/MemoryKeychain.h"
#include "tests/support/IKEv2TestCertificates.h"
#include "tests/support/FakeIKEv2Manager.h"
#include "vpn_control/IKEv2Error.h"
#include "vpn_control/IKEv2VPNService.h"

namespace ravix::test {
namespace {

using namespace std::chrono_literals;
using platform::VPNStatus;
using Case = IKEv2Error::Case;

// One operation under way in virtual time: when it ended and how.
struct Outcome
{
    bool done = false;
    // Stays at -1 until the operation ends, so an unfinished run cannot pass for one that ended at
    // 0 ms.
    std::chrono::milliseconds at{-1};
    std::exception_ptr error;

    // Gives nullopt both for no error and for an error of another type, so a test that expects
    // success has to look at error itself.
    std::optional<Case> ikev2Error() const
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const IKEv2Error& e) {
            return e.kind();
        } catch (...) {
            return std::nullopt;
        }
    }
};

// The operation is taken by value so that the coroutine's frame keeps the closure alive across its
// waits; run and clock are references and must outlive the coroutine. A thrown exception is stored
// and not passed on, which lets the time of a failure be recorded too.
QCoro::Task<> track(std::function<QCoro::Task<>()> operation, Outcome& run, platform::VirtualClock& clock)
{
    const auto start = clock.now();
    try {
        co_await operation();
    } catch (...) {
        run.error = std::current_exception();
    }
    run.done = true;
    run.at = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start);
}

class IKEv2VPNServiceTest : public ::testing::Test
{
protected:
    IKEv2Config config() const
    {
        return IKEv2Config{"net.ravix.RAVIX", "SUB-1", "SUB-1", "203.0.113.7", "198.51.100.1", "alice",
                "secret", test::kServerCertificatePem};
    }

    // Starts with no config. The keychain, manager and clock are the fixture's, so a second
    // service in the same test sees what the first one stored.
    std::unique_ptr<IKEv2VPNService> makeService(bool isAutoConnect = false)
    {
        return std::make_unique<IKEv2VPNService>(std::nullopt, isAutoConnect, false, keychain, manager,
                clock);
    }

    // Starts `operation` and advances virtual time in 100 ms steps until it ends or `limit` passes.
    Outcome runFor(std::function<QCoro::Task<>()> operation, std::chrono::milliseconds limit = 60s)
    {
        Outcome run;
        track(std::move(operation), run, clock);
        // An operation that ends without waiting is done before the loop, so the clock does not
        // move and at is exactly 0 ms.
        for (auto passed = 0ms; !run.done && passed < limit; passed += 100ms)
            clock.advance(100ms);
        return run;
    }

    // Fills the fake's stored preferences as if a profile had been saved earlier; the service
    // still has to load it before it can act on it.
    void storeProfile()
    {
        manager.stored.protocol = platform::IKEv2Protocol{};
        manager.stored.localizedDescription = "SUB-1";
        manager.stored.enabled = true;
    }

    platform::VirtualClock clock;
    platform::MemoryKeychain keychain;
    test::FakeIKEv2Manager manager{clock};
};

TEST_F(IKEv2VPNServiceTest, ThePreferencesWaitLooksOncePerSecondAndGivesUpAtItsLastStep)
{
    struct Row
    {
        std::chrono::milliseconds loadTakes;
        int steps;
        std::chrono::milliseconds endsAt;
        std::optional<Case> error;
    };
    // With 5 steps the service looks at 0, 1, 2, 3 and 4 s and gives up at 5 s. A load of 3500 ms
    // is thus seen at 4000 ms, while one of 4500 ms is ready only after the last look. With 0
    // steps even an instant load is not seen, and a load of 900 ms misses the single look at 0 ms.
    const Row rows[] = {
            {0ms, 5, 0ms, std::nullopt},
            {3500ms, 5, 4000ms, std::nullopt},
            {4500ms, 5, 5000ms, Case::timeout},
            {0ms, 0, 0ms, Case::timeout},
            {900ms, 1, 1000ms, Case::timeout},
    };
    for (const auto& row : rows) {
        manager.loadDelay = row.loadTakes;
        auto service = makeService();
        const Outcome run = runFor([&] { return service->loadProfile(row.steps); });
        ASSERT_TRUE(run.done);
        EXPECT_EQ(run.at, row.endsAt)
                << "load of " << row.loadTakes.count() << " ms, " << row.steps << " steps";
        EXPECT_EQ(run.ikev2Error(), row.error) << "load of " << row.loadTakes.count() << " ms";
        EXPECT_FALSE(service->isLoading());
        clock.advance(10s); // let the late loads finish
    }
}

TEST_F(IKEv2VPNServiceTest, AFailedOrHungLoadSurfacesOnlyAsTimeout)
{
    for (bool hangs : {false, true}) {
        manager.loadFails = !hangs;
        manager.loadHangs = hangs;
        auto service = makeService();
        // start() loads the preferences itself, and the load's own failure is not reported: both
        // rows wait out the 5 s and no tunnel is asked for.
        const Outcome run = runFor([&] { return service->start(); });
        EXPECT_EQ(run.at, 5s);
        EXPECT_EQ(run.ikev2Error(), Case::timeout);
        EXPECT_EQ(manager.starts, 0);
    }
}

TEST_F(IKEv2VPNServiceTest, GetStatusWithNoStepsFailsAtOnce)
{
    auto service = makeService();
    const Outcome run = runFor([&]() -> QCoro::Task<> { co_await service->getStatus(0); });
    EXPECT_EQ(run.at, 0ms);
    EXPECT_EQ(run.ikev2Error(), Case::timeout);
    EXPECT_EQ(manager.loads, 1); // started, then given up
}

TEST_F(IKEv2VPNServiceTest, AWaitThatRunsOutDoesNotEndAnotherOperationsWait)
{
    manager.loadHangs = true;
    auto service = makeService();
    Outcome shortWait;
    Outcome longWait;
    // Both waits run at once on one service. If the first to give up ended the state that the
    // second relies on, the second would not reach its own timeout at 5 s.
    track([&] { return service->loadProfile(2); }, shortWait, clock);
    track([&] { return service->loadProfile(5); }, longWait, clock);
    for (int i = 0; i < 60 && !longWait.done; ++i)
        clock.advance(100ms);
    EXPECT_EQ(shortWait.at, 2s);
    EXPECT_EQ(longWait.at, 5s);
    EXPECT_EQ(longWait.ikev2Error(), Case::timeout);
}

TEST_F(IKEv2VPNServiceTest, StartAsksForATunnelUnlessOneIsConnected)
{
    // Connecting and Reasserting count as not connected, so start() asks again; only the Connected
    // row leaves the request out.
    const std::pair<VPNStatus, int> rows[] = {
            {VPNStatus::Disconnected, 1},
            {VPNStatus::Connecting, 1},
            {VPNStatus::Reasserting, 1},
            {VPNStatus::Connected, 0},
    };
    for (const auto& [status, starts] : rows) {
        manager.starts = 0;
        manager.setStatus(status);
        auto service = makeService();
        const Outcome run = runFor([&] { return service->start(); });
        EXPECT_FALSE(run.error) << static_cast<int>(status);
        EXPECT_EQ(manager.starts, starts) << static_cast<int>(status);
    }
}

TEST_F(IKEv2VPNServiceTest, ARefusedStartReachesTheCallerAsThePlatformsError)
{
    manager.startRefused = true;
    auto service = makeService();
    const Outcome run = runFor([&] { return service->start(); });
    ASSERT_TRUE(run.error);
    EXPECT_THROW(std::rethrow_exception(run.error), platform::VPNError);
}

TEST_F(IKEv2VPNServiceTest, TheStopWaitReadsTheStatusFifteenTimesOneSecondApart)
{
    auto service = makeService();

    // A tunnel that is already down ends the wait at once and gets no stop request.
    for (VPNStatus down : {VPNStatus::Invalid, VPNStatus::Disconnected}) {
        manager.setStatus(down);
        const Outcome run = runFor([&] { return service->waitDisconnected(); });
        EXPECT_EQ(run.at, 0ms);
        EXPECT_FALSE(run.error);
        EXPECT_EQ(manager.stops, 0);
    }

    manager.setStatus(VPNStatus::Connected);
    manager.statusAfterStop = std::nullopt; // the tunnel stays up
    manager.statusReads = 0;
    const Outcome stuck = runFor([&] { return service->waitDisconnected(); });
    EXPECT_EQ(stuck.at, 15s);
    EXPECT_EQ(stuck.ikev2Error(), Case::timeout);
    EXPECT_EQ(manager.stops, 1);
    // One read decides that a stop is needed, then 15 follow, one for each second of the wait.
    EXPECT_EQ(manager.statusReads, 1 + 15);

    manager.statusAfterStop = VPNStatus::Disconnecting;
    Outcome slow;
    track([&] { return service->waitDisconnected(); }, slow, clock);
    // The status changes at 3.5 s, between two reads, so the wait ends at the next one, at 4 s.
    clock.advance(3500ms);
    manager.setStatus(VPNStatus::Disconnected);
    clock.advance(1s);
    EXPECT_TRUE(slow.done);
    EXPECT_EQ(slow.at, 4s);
    EXPECT_FALSE(slow.error);
}

TEST_F(IKEv2VPNServiceTest, RemovalsAndOnDemandChangesSkipAProfileThatIsNotLoaded)
{
    auto service = makeService();
    manager.setStatus(VPNStatus::Connected);

    // The session is connected but the service has loaded nothing, so these two return without a
    // stop or a load. stopAndRemove() below still sends its stop, because that needs no loaded
    // profile, and then skips the removal and the save.
    EXPECT_FALSE(runFor([&] { return service->remove(5); }).error);
    EXPECT_FALSE(runFor([&] { return service->disableProfile(5, true); }).error);
    EXPECT_EQ(manager.stops, 0);
    EXPECT_EQ(manager.loads, 0);

    const Outcome run = runFor([&] { return service->stopAndRemove(); });
    EXPECT_FALSE(run.error);
    EXPECT_EQ(run.at, 1s); // the stop request and its pause come first
    EXPECT_EQ(manager.stops, 1);
    EXPECT_EQ(manager.removes, 0);
    EXPECT_EQ(manager.saves, 0);
}

TEST_F(IKEv2VPNServiceTest, StopAndRemoveOfALoadedProfileStopsWaitsAndRemoves)
{
    storeProfile();
    auto service = makeService();
    ASSERT_FALSE(runFor([&] { return service->loadProfile(5); }).error);
    manager.setStatus(VPNStatus::Connected);

    const Outcome run = runFor([&] { return service->stopAndRemove(); });
    EXPECT_FALSE(run.error);
    EXPECT_EQ(manager.removes, 1);
    // The removal clears the fake's store and also what the service had loaded, so no name is left
    // to report.
    EXPECT_FALSE(manager.stored.protocol);
    EXPECT_FALSE(service->getProfileName());
}

TEST_F(IKEv2VPNServiceTest, DisableProfileSavesOnDemandOffWithOrWithoutALoad)
{
    storeProfile();
    manager.stored.onDemandEnabled = true;
    auto service = makeService();
    ASSERT_FALSE(runFor([&] { return service->loadProfile(5); }).error);
    const int loadsBefore = manager.loads;

    // The last argument decides whether the preferences are loaded first: false works on the copy
    // already loaded, true adds one load.
    EXPECT_FALSE(runFor([&] { return service->disableProfile(5, false); }).error);
    EXPECT_EQ(manager.loads, loadsBefore);
    EXPECT_FALSE(manager.stored.onDemandEnabled);

    manager.saveFails = true;
    const Outcome failed = runFor([&] { return service->disableProfile(5, true); });
    EXPECT_EQ(manager.loads, loadsBefore + 1);
    ASSERT_TRUE(failed.error);
    EXPECT_THROW(std::rethrow_exception(failed.error), platform::VPNError); // unchanged, not failSaveProfile
}

TEST_F(IKEv2VPNServiceTest, ASavedProfileCarriesTheRecordAndAReferenceToItsPassword)
{
    // Two equal rules are a state that a save with auto-connect would reduce to one, so the test
    // can tell untouched rules from rewritten ones.
    manager.stored.onDemandRules = {platform::OnDemandRule{0}, platform::OnDemandRule{0}};
    manager.stored.onDemandEnabled = true;
    auto service = makeService(false);
    const Outcome run = runFor([&] { return service->saveProfile(config()); });
    ASSERT_FALSE(run.error);
    EXPECT_EQ(run.at, 1s); // the pause before the save

    ASSERT_TRUE(manager.stored.protocol);
    const auto& protocol = *manager.stored.protocol;
    EXPECT_EQ(manager.stored.localizedDescription, "SUB-1");
    EXPECT_TRUE(manager.stored.enabled);
    EXPECT_EQ(manager.stored.onDemandRules.size(), 2u); // untouched without auto-connect
    EXPECT_TRUE(manager.stored.onDemandEnabled);
    EXPECT_EQ(protocol.serverAddress, "198.51.100.1");
    EXPECT_EQ(protocol.remoteIdentifier, "198.51.100.1");
    EXPECT_EQ(protocol.username, "alice");
    EXPECT_FALSE(protocol.disconnectOnSleep);
    EXPECT_EQ(protocol.deadPeerDetectionRate, platform::IKEv2DeadPeerDetectionRate::High);
    EXPECT_EQ(protocol.authenticationMethod, platform::IKEv2AuthenticationMethod::None);
    EXPECT_TRUE(protocol.useExtendedAuthentication);
    EXPECT_EQ(protocol.serverCertificate,
            QSslCertificate(QByteArray(test::kServerCertificatePem), QSsl::Pem).toDer());
    EXPECT_FALSE(protocol.passwordReference.contains("secret"));
    EXPECT_EQ(manager.lastPassword, QByteArray("secret")); // resolved from the keychain at the save
    EXPECT_EQ(service->getProfileName(), "SUB-1");
}

TEST_F(IKEv2VPNServiceTest, AutoConnectSavesExactlyOneConnectRuleOnAnyInterface)
{
    // The two rules stored before must be replaced by one, not added to, or repeated saves would
    // make the list grow.
    manager.stored.onDemandRules = {platform::OnDemandRule{0}, platform::OnDemandRule{0}};
    auto service = makeService(true);
    ASSERT_FALSE(runFor([&] { return service->saveProfile(config()); }).error);
    EXPECT_EQ(manager.stored.onDemandRules, std::vector<platform::OnDemandRule>{platform::OnDemandRule{0}});
    EXPECT_TRUE(manager.stored.onDemandEnabled);
}

TEST_F(IKEv2VPNServiceTest, SaveFailuresAreNamedByTheirStage)
{
    {
        // The first two blocks clear their switch at the end, because the three share one manager.
        // The saves counter is not cleared, so the third block expects 1 and not 0.
        manager.saveFails = true;
        auto service = makeService();
        const Outcome run = runFor([&] { return service->saveProfile(config()); });
        ASSERT_EQ(run.ikev2Error(), Case::failSaveProfile);
        try {
            std::rethrow_exception(run.error);
        } catch (const IKEv2Error& error) {
            EXPECT_EQ(error.description(), "[IKEv2] Failed save preferences");
        }
        manager.saveFails = false;
    }
    {
        manager.loadHangs = true;
        auto service = makeService();
        const Outcome run = runFor([&] { return service->saveProfile(config()); });
        EXPECT_EQ(run.ikev2Error(), Case::timeout);
        EXPECT_EQ(run.at, 5s);
        manager.loadHangs = false;
    }
    {
        keychain.unavailable = true;
        auto service = makeService();
        const Outcome run = runFor([&] { return service->saveProfile(config()); });
        EXPECT_EQ(run.ikev2Error(), Case::keychainSetPassword);
        EXPECT_EQ(manager.saves, 1); // only the first block's save was attempted
    }
}

TEST_F(IKEv2VPNServiceTest, StatusTimeAndNameComeFromTheManager)
{
    storeProfile();
    auto service = makeService();
    const QDateTime since = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    manager.setStatus(VPNStatus::Connected, since);
    // The time is read from the manager without a load, but the name comes from the loaded profile
    // and so is missing until getStatus() has loaded it.
    EXPECT_EQ(service->getConnectionTime(), since);
    EXPECT_FALSE(service->getProfileName()); // nothing loaded yet

    std::optional<VPNStatus> status;
    const Outcome run = runFor([&]() -> QCoro::Task<> { status = co_await service->getStatus(5); });
    EXPECT_FALSE(run.error);
    EXPECT_EQ(status, VPNStatus::Connected);
    EXPECT_EQ(service->getProfileName(), "SUB-1");
}

TEST_F(IKEv2VPNServiceTest, GetIKEv2ServiceMakesARecordOnlyFromCompleteConnectInfo)
{
    const ConnectModel info{"203.0.113.7", "198.51.100.1", "alice", "secret", test::kServerCertificatePem};
    auto with = getIKEv2Service(info, std::string("SUB-1"), false, false, keychain, manager, clock);
    EXPECT_TRUE(with->config());
    EXPECT_TRUE(keychain.findCertificateBlocking("SUB-1")); // installed at creation
    auto noSubID = getIKEv2Service(info, std::nullopt, false, false, keychain, manager, clock);
    EXPECT_FALSE(noSubID->config());
    ConnectModel partial = info;
    // A missing certificate alone is enough to leave the service without a record, as a missing
    // subID is above; the service itself is still made.
    partial.cert.reset();
    EXPECT_FALSE(
            getIKEv2Service(partial, std::string("SUB-1"), false, false, keychain, manager, clock)->config());
}

} // namespace
} // namespace ravix::test
