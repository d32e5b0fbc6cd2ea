// The start's fixed wait and its version request run side by side: the wait starts before the request,
// the loop starts once both are over, a failed request ends the start at once and a stop during either
// ends it as before.

#include <QObject>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tests/tunnel_provider/provider/ProviderFixture.h"

namespace ravix::test {
namespace {

constexpr char kVersionPath[] = "/api/v1/config/version/mac";
constexpr char kRestartLine[] = "GET /api/v1/app/restart/status";

class StartWait : public ProviderFixture
{
protected:
    // Runs `action` inside the simulator when a request for `path` comes, before its answer goes out.
    void onRequest(const QByteArray& path, std::function<void()> action)
    {
        QObject::connect(&sim, &tools::BackendSim::requestReceived, &hooks,
                [path, action = std::move(action)](const tools::LoggedRequest& request) {
                    if (request.path == path)
                        action();
                });
    }

    bool versionAnswered() const { return log.contains("AppVersionModel"); }

    // The virtual time the start has waited so far.
    std::chrono::milliseconds waited() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - startedAt);
    }

    // Ends the case before: a new provider, simulator, log and status file, and the wait's time from now.
    void nextCase()
    {
        provider.reset();
        ASSERT_TRUE(QTest::qWaitFor([&] { return clock.pendingSleeps() == 0; }, 10000));
        sim.reset();
        log.clear();
        completions.clear();
        fakePlatform.exitStatus.reset();
        fakePlatform.askedAt.reset();
        KeychainStorage(location).setStatus("idle");
        startedAt = clock.now();
        QObject::disconnect(&sim, nullptr, &hooks, nullptr);
    }

    platform::VirtualClock::TimePoint startedAt = clock.now();
    QObject hooks; // the simulator's connections of one test
};

TEST_F(StartWait, TheWaitRunsDuringTheVersionRequestAndTheLoopWaitsForBoth)
{
    struct Case
    {
        const char* name;
        bool answerAfterTheWait;
    };
    for (const Case& c : {Case{"answer first", false}, Case{"wait over first", true}}) {
        SCOPED_TRACE(c.name);
        if (provider)
            ASSERT_NO_FATAL_FAILURE(nextCase());
        std::optional<platform::VirtualClock::TimePoint> deadline;
        bool answeredAtTheLoop = false;
        if (c.answerAfterTheWait) {
            tools::Answer slow;
            slow.body = R"({"status":true,"data":{"platform":"mac","version":"1.0.0"}})";
            slow.delay = std::chrono::milliseconds(300); // holds the answer past the wait's end
            sim.script("GET", kVersionPath, slow, 1);
        }
        onRequest(kVersionPath, [&] {
            if (clock.pendingSleeps() == 1)
                deadline = clock.nextDeadline();
            if (c.answerAfterTheWait)
                clock.advance(PacketTunnelProvider::kStartWait); // the wait is over before the answer
        });
        onRequest("/api/v1/app/restart/status", [&] { answeredAtTheLoop = versionAnswered(); });
        start();

        ASSERT_TRUE(QTest::qWaitFor([&] { return versionAnswered(); }, 10000));
        ASSERT_TRUE(deadline) << "the wait had not started when the version was asked";
        EXPECT_EQ(*deadline - startedAt, PacketTunnelProvider::kStartWait);
        if (!c.answerAfterTheWait) {
            // Answered: the wait goes on to its end, from its own start.
            QTest::qWait(0);
            EXPECT_EQ(requestCount(kRestartLine), 0);
            EXPECT_EQ(clock.pendingSleeps(), 1u);
            EXPECT_EQ(clock.nextDeadline(), *deadline);
        }
        ASSERT_TRUE(driveToCompletion());
        ASSERT_EQ(completions.size(), 1u);
        EXPECT_FALSE(completions.front());
        EXPECT_TRUE(answeredAtTheLoop) << "the loop began before the version was answered";
        EXPECT_EQ(requestLines().front(), std::string("GET ") + kVersionPath);
        EXPECT_EQ(requestCount(kRestartLine), 1);
        EXPECT_EQ(waited(), PacketTunnelProvider::kStartWait);
    }
}

// The wait counts from when the platform began the start: what the provider's own launch took is part of it.
// It ends at that time plus the wait to the clock's own unit, not rounded to whole milliseconds.
TEST_F(StartWait, TheWaitCountsFromWhenThePlatformBeganTheStart)
{
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    struct Case
    {
        const char* name;
        std::optional<microseconds> askedAgo; // nothing: the platform does not say
        microseconds wait;
    };
    const Case cases[] = {
            {"not said: the whole wait", std::nullopt, PacketTunnelProvider::kStartWait},
            {"asked 40 ms ago", milliseconds(40), milliseconds(2960)},
            {"asked 40.6 ms ago", microseconds(40'600), microseconds(2'959'400)},
            {"asked 1.2 s ago", milliseconds(1200), milliseconds(1800)},
            {"asked 2999.999 ms ago", microseconds(2'999'999), microseconds(1)},
            {"asked as long ago as the wait: none left", milliseconds(3000), milliseconds(0)},
            {"asked 10 s ago: none left", milliseconds(10'000), milliseconds(0)},
            {"a time ahead of now: the whole wait", milliseconds(-5000), PacketTunnelProvider::kStartWait},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(nextCase());
        if (c.askedAgo)
            fakePlatform.askedAt = clock.now() - *c.askedAgo;
        bool loopStarted = false;
        platform::VirtualClock::TimePoint::duration waitedAtTheLoop{-1};
        onRequest("/api/v1/app/restart/status", [&] {
            loopStarted = true;
            waitedAtTheLoop = clock.now() - startedAt;
        });
        start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return versionAnswered(); }, 10000));
        QTest::qWait(0);
        if (c.wait > microseconds(0)) {
            ASSERT_EQ(clock.pendingSleeps(), 1u);
            EXPECT_EQ(clock.nextDeadline() - startedAt, c.wait);
            EXPECT_FALSE(loopStarted);
        }
        ASSERT_TRUE(driveToCompletion());
        EXPECT_FALSE(completions.front());
        EXPECT_TRUE(loopStarted);
        EXPECT_EQ(waitedAtTheLoop, c.wait);
    }
}

// The loop's first request goes out at the wait's end without reading the device identifier first: it
// was read during the wait. The terminate request still reads its own.
TEST_F(StartWait, TheFirstRestartCarriesTheDeviceIdentifierReadDuringTheWait)
{
    start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return versionAnswered(); }, 10000));
    QTest::qWait(0);
    ASSERT_EQ(clock.pendingSleeps(), 1u);
    deviceID = "02:00:5e:00:00:02"; // the identifier as read after the wait
    ASSERT_TRUE(driveToCompletion());
    const auto requests = sim.requests();
    ASSERT_EQ(requestLines(),
            (std::vector<std::string>{"GET /api/v1/config/version/mac", "GET /api/v1/app/restart/status",
                    "GET /api/v2/app/service/SUB-STATIC-0001", "POST /api/v2/app/terminate",
                    "POST /api/v2/app/connect"}));
    EXPECT_EQ(requests[1].query.toStdString(), "subId=SUB-STATIC-0001&deviceId=02:00:5e:00:00:01");
    EXPECT_EQ(nlohmann::json::parse(requests[3].body.toStdString()).at("deviceId"), "02:00:5e:00:00:02");
}

TEST_F(StartWait, AFailedVersionRequestEndsTheStartWithoutWaitingAndNoLoopFollows)
{
    struct Case
    {
        const char* name;
        tools::Answer answer;
    };
    tools::Answer refused;
    refused.status = 500;
    refused.body = R"({"code":"E500","message":"down"})";
    tools::Answer dropped;
    dropped.dropConnection = true;
    for (const Case& c : {Case{"error status", refused}, Case{"connection dropped", dropped}}) {
        SCOPED_TRACE(c.name);
        provider.reset();
        sim.reset();
        completions.clear();
        startedAt = clock.now();
        sim.script("GET", kVersionPath, c.answer);
        start();
        // No virtual time moves: the error must not wait for the wait.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !completions.empty(); }, 10000));
        ASSERT_TRUE(completions.front());
        EXPECT_EQ(completions.front()->domain, "NetworkError");
        EXPECT_EQ(waited(), std::chrono::milliseconds(0));
        EXPECT_TRUE(QTest::qWaitFor([&] { return clock.pendingSleeps() == 0; }, 10000))
                << "the abandoned wait is still pending";
        EXPECT_EQ(statuses.back(), R"({"idle":{}})");
        EXPECT_EQ(statusFile(), "idle");
        EXPECT_TRUE(fakePlatform.reasserting());
        clock.advance(PacketTunnelProvider::kStartWait);
        QTest::qWait(0);
        // Qt asks again on a dropped connection; nothing else is asked.
        for (const auto& line : requestLines())
            EXPECT_EQ(line, std::string("GET ") + kVersionPath);
        EXPECT_EQ(completions.size(), 1u);
        EXPECT_FALSE(provider->hasTask());
    }
}

TEST_F(StartWait, AStopDuringTheVersionRequestOrTheWaitEndsAsBefore)
{
    enum class When { duringRequest, duringWait };
    enum class Action { stop, cancelTask, release };
    struct Case
    {
        const char* name;
        When when;
        Action action;
    };
    const Case cases[] = {
            {"stop during the request", When::duringRequest, Action::stop},
            {"stop during the wait", When::duringWait, Action::stop},
            {"cancel the task during the request", When::duringRequest, Action::cancelTask},
            {"cancel the task during the wait", When::duringWait, Action::cancelTask},
            {"provider released during the request", When::duringRequest, Action::release},
            {"provider released during the wait", When::duringWait, Action::release},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(nextCase());

        const auto act = [&] {
            switch (c.action) {
            case Action::stop:
                provider->stopTunnel(1, [] {});
                break;
            case Action::cancelTask:
                provider->cancelConnectTask();
                break;
            case Action::release:
                provider.reset();
                break;
            }
        };
        if (c.when == When::duringRequest)
            onRequest(kVersionPath, act);
        start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return versionAnswered(); }, 10000));
        if (c.when == When::duringWait) {
            QTest::qWait(0);
            ASSERT_EQ(clock.pendingSleeps(), 1u);
            act();
        }

        if (c.action == Action::cancelTask) {
            // Nothing runs yet to cancel: the loop follows the wait as it did.
            ASSERT_TRUE(driveToCompletion());
            EXPECT_FALSE(completions.front());
            EXPECT_EQ(requestCount(kRestartLine), 1);
            EXPECT_EQ(waited(), PacketTunnelProvider::kStartWait);
            continue;
        }
        // An ended or released provider's start stops where it is: no loop, no completion.
        if (c.when == When::duringRequest) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return clock.pendingSleeps() == 0; }, 10000))
                    << "the wait outlived the start it belonged to";
        }
        clock.advance(PacketTunnelProvider::kStartWait);
        QTest::qWait(0);
        EXPECT_EQ(clock.pendingSleeps(), 0u);
        EXPECT_EQ(requestCount(kRestartLine), 0);
        EXPECT_TRUE(completions.empty());
        if (c.action == Action::stop) {
            EXPECT_EQ(fakePlatform.exitStatus, 0);
            EXPECT_TRUE(provider->hasEnded());
        }
    }
}

} // namespace
} // namespace ravix::test
