#include <gtest/gtest.h>

#include "tests/RAVIX/core/AppFixture.h"
#include "RAVIX/core/Root/FirstFrameGate.h"
#include "RAVIX/core/Root/SplashViewModel.h"

#include <QScopeGuard>

namespace ravix::test {
namespace {

using Outcome = SplashViewModel::Outcome;

class SplashViewModelTest : public AppFixture
{
protected:
    // The version route answers 500 `times` times.
    void versionFails(int times)
    {
        sim.script("GET", "/api/v1/config/version/mac",
                {500, {{"Content-Type", "application/json"}}, R"({"code":"E500"})", {}, false}, times);
    }

    // Starts prepare(); runs the event loop without moving time until the version answer is in.
    std::shared_ptr<Finished<Outcome>> prepareUntilAnswered(SplashViewModel& model)
    {
        auto finished = launch(model.prepare());
        EXPECT_TRUE(waitUntil([&] {
            return countRequests("/api/v1/config/version/mac") == 1 && clock.pendingSleeps() == 1;
        }));
        QTest::qWait(50); // the answer is decoded
        return finished;
    }
};

TEST_F(SplashViewModelTest, AutoLoginWaitsOutTheMinimumTimeThenShowsTheMainFrame)
{
    storeLogin(/*autoLogin*/ true, /*saveID*/ false);
    SplashViewModel model(*services);
    auto finished = prepareUntilAnswered(model);
    clock.advance(std::chrono::milliseconds(1499));
    QTest::qWait(10);
    EXPECT_FALSE(finished->done); // the backend answered at once; the splash still shows

    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return finished->done; }));
    EXPECT_EQ(finished->value, Outcome::navigation);
    EXPECT_EQ(model.updateInfo()->version, "1.0.0");
}

struct OutcomeCase
{
    const char* name;
    bool autoLogin;
    std::optional<std::string> token; // nullopt: none stored
    std::string backendVersion;
    Outcome outcome;
};

void PrintTo(const OutcomeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SplashOutcomeTest : public SplashViewModelTest, public ::testing::WithParamInterface<OutcomeCase>
{
};

TEST_P(SplashOutcomeTest, StartCarriesOutTheOutcome)
{
    const OutcomeCase& c = GetParam();
    data->setAutoLogin(c.autoLogin);
    if (c.token)
        keychainManager->setToken(*c.token);
    sim.data().appVersion = c.backendVersion;
    SplashViewModel model(*services);
    manager->setIsShowScrollUp(true);
    auto finished = drive(model.start());
    ASSERT_FALSE(finished->error);
    switch (c.outcome) {
    case Outcome::navigation:
        EXPECT_EQ(manager->rootView(), RootStatus::navigation);
        EXPECT_EQ(openPopup(), "none");
        break;
    case Outcome::login:
        EXPECT_EQ(manager->rootView(), RootStatus::login);
        EXPECT_EQ(openPopup(), "none");
        break;
    case Outcome::update:
        EXPECT_EQ(manager->rootView(), RootStatus::splash); // the popup stands over the splash
        EXPECT_EQ(openPopup(), "update");
        break;
    }
    EXPECT_FALSE(manager->isShowScrollUp());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, SplashOutcomeTest, ::testing::Values(
    OutcomeCase{"AutoLoginWithToken",        true,  "refresh-1", "1.0.0", Outcome::navigation},
    OutcomeCase{"NewerVersionBeatsAutoLogin", true,  "refresh-1", "1.0.1", Outcome::update},
    OutcomeCase{"NewerVersionWithoutLogin",  false, std::nullopt, "2.0",  Outcome::update},
    OutcomeCase{"EmptyToken",                true,  "",          "1.0.0", Outcome::login},
    OutcomeCase{"NoToken",                   true,  std::nullopt, "1.0.0", Outcome::login},
    OutcomeCase{"AutoLoginOff",              false, "refresh-1", "1.0.0", Outcome::login},
    OutcomeCase{"OlderVersion",              true,  "refresh-1", "0.9.9", Outcome::navigation}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(SplashViewModelTest, FailedVersionRequestThrowsAtOnceAndChangesNothing)
{
    versionFails(1);
    SplashViewModel model(*services);
    auto finished = launch(model.start());
    // No virtual time passes: the failure ends the start without waiting out the 1.5 seconds.
    ASSERT_TRUE(waitUntil([&] { return finished->done; }));
    ASSERT_TRUE(finished->error);
    EXPECT_THROW(std::rethrow_exception(finished->error), NetworkError);
    EXPECT_EQ(manager->rootView(), RootStatus::splash);
    EXPECT_EQ(openPopup(), "none");
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

TEST_F(SplashViewModelTest, RunRecoversOnceFromAFailure)
{
    currentVPN(VPNType::openVPN);
    versionFails(1);
    SplashViewModel model(*services);
    std::vector<std::string> seen;
    QObject::connect(manager.get(), &AppManager::rootPopupChanged, &receiver,
            [&] { seen.push_back(openPopup()); });
    model.run();
    ASSERT_TRUE(driveUntil([&] { return manager->rootView() != RootStatus::splash; }));
    EXPECT_EQ(manager->rootView(), RootStatus::login);
    EXPECT_EQ(seen, (std::vector<std::string>{"indicator", "none"}));
    EXPECT_EQ(factory->count("openvpn.stopAndRemove"), 1); // the reset between the two attempts
    EXPECT_FALSE(vpn->current);
    EXPECT_FALSE(model.isStartFailed());
}

TEST_F(SplashViewModelTest, SecondFailureLeavesAWayToRetry)
{
    versionFails(2);
    SplashViewModel model(*services);
    model.run();
    ASSERT_TRUE(driveUntil([&] { return model.isStartFailed(); }));
    EXPECT_EQ(manager->rootView(), RootStatus::splash);
    EXPECT_EQ(openPopup(), "none");
    EXPECT_EQ(countRequests("/api/v1/config/version/mac"), 2); // no third attempt by itself

    // The backend is back: the member's retry goes on as after a first success.
    model.retry();
    ASSERT_TRUE(driveUntil([&] { return manager->rootView() != RootStatus::splash; }));
    EXPECT_EQ(manager->rootView(), RootStatus::login);
    EXPECT_FALSE(model.isStartFailed());
}

TEST_F(SplashViewModelTest, UpdateActionDisconnectsAdoptsTheTokenAndChecks)
{
    currentVPN(VPNType::openVPN);
    sim.data().appVersion = "9.0";
    SplashViewModel model(*services);
    drive(model.start());
    ASSERT_EQ(openPopup(), "update");

    manager->popupButtonPressed(false);
    EXPECT_EQ(openPopup(), "indicator");
    ASSERT_TRUE(driveUntil([&] { return !updateChecks->empty(); }));
    EXPECT_EQ(factory->count("openvpn.stopAndRemove"), 1);
    EXPECT_EQ(updateChecks->front().version, "9.0");
    // The busy popup gives way to what the check found; OK offers the update again.
    ASSERT_TRUE(driveUntil([&] { return openPopup() == "updateResult"; }));
    manager->popupButtonPressed(false);
    EXPECT_EQ(openPopup(), "update");
}

TEST_F(SplashViewModelTest, UpdateActionWithoutAnAnswerDoesNothing)
{
    SplashViewModel model(*services);
    model.updateAction();
    QTest::qWait(20);
    EXPECT_EQ(openPopup(), "none");
    EXPECT_TRUE(updateChecks->empty());
}

TEST_F(SplashViewModelTest, ScreenGoingAwayEndsTheWait)
{
    auto model = std::make_unique<SplashViewModel>(*services);
    auto finished = prepareUntilAnswered(*model);
    model.reset();
    ASSERT_TRUE(waitUntil([&] { return finished->done; }));
    EXPECT_TRUE(finished->error); // cancelled, nothing carried out
    EXPECT_EQ(manager->rootView(), RootStatus::splash);
}

// The application holds the version request back until its window's first frame; the minimum wait runs
// from the start all the same.
TEST_F(SplashViewModelTest, VersionRequestWaitsForTheFirstFrame)
{
    FirstFrameGate& gate = FirstFrameGate::shared();
    gate.close();
    const auto reopen = qScopeGuard([&gate] { gate.open(); });
    SplashViewModel model(*services);
    auto finished = launch(model.prepare());
    ASSERT_TRUE(waitUntil([&] { return clock.pendingSleeps() == 1; }));
    QTest::qWait(50);
    EXPECT_EQ(countRequests("/api/v1/config/version/mac"), 0);

    gate.open();
    ASSERT_TRUE(waitUntil([&] { return countRequests("/api/v1/config/version/mac") == 1; }));
    QTest::qWait(50); // the answer is decoded
    clock.advance(SplashViewModel::kMinimumWait);
    ASSERT_TRUE(waitUntil([&] { return finished->done; }));
    EXPECT_FALSE(finished->error);
    EXPECT_EQ(finished->value, Outcome::login);
}

// A window that is never drawn holds the request back for a second at most.
TEST_F(SplashViewModelTest, WindowThatNeverDrawsHoldsTheRequestBackOnlyAWhile)
{
    FirstFrameGate& gate = FirstFrameGate::shared();
    gate.close();
    const auto reopen = qScopeGuard([&gate] { gate.open(); });
    SplashViewModel model(*services);
    auto finished = launch(model.prepare());
    ASSERT_TRUE(waitUntil([&] { return countRequests("/api/v1/config/version/mac") == 1; }));
    EXPECT_TRUE(gate.isOpen());
}

struct VersionCase
{
    const char* backend;
    const char* running;
    bool newer;
};

TEST(IsNeedUpdateTest, ComparesEveryPositionAsANumber)
{
    // clang-format off
    const VersionCase cases[] = {
        {"1.2.10", "1.2.9",  true},
        {"1.3",    "1.2.9",  true},
        {"2.0",    "10.0",   false},
        {"1.2.1",  "1.2",    true},  // a position the running version lacks counts as 0
        {"1.2",    "1.2.1",  false},
        {"1.2",    "1.2",    false},
        {"1.2.0",  "1.2",    false},
        {"1..3",   "1.2",    false}, // not a release number
        {"beta",   "1.2",    false}, // no number: never newer
        {"",       "1.2",    false},
        {"x1.3",   "1.2",    false}, // not a version we can order
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(isNeedUpdate(c.backend, std::string(c.running)), c.newer)
                << c.backend << " against " << c.running;
    EXPECT_FALSE(isNeedUpdate("9.9", std::nullopt));
}

} // namespace
} // namespace ravix::test
