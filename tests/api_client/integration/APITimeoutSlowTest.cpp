/*
 * Checks the manager's timeouts in real time, so these tests take as long as the limits they
 * measure. Each scripts a delayed answer through answerAfter(), calls the manager and looks at
 * whether the answer or the time-out error comes first.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "api_client/APIManager.h"
#include "tests/api_client/integration/SimClientTest.h"

namespace ravix::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The time-out constants on the real clock: one test each.
class APITimeoutSlowTest : public SimClientTest
{
protected:
    void SetUp() override
    {
        SimClientTest::SetUp();
        // Set after the base class's set-up, so that the system clock is the one that stays in
        // force.
        manager.setClock(platform::Clock::system());
    }

    void answerAfter(const QByteArray& method, QByteArray path, std::chrono::milliseconds delay)
    {
        tools::Answer answer = ok(R"({"status":true,"data":{"code":"OK"}})");
        answer.delay = delay;
        sim.script(method, std::move(path), answer);
    }

    static std::chrono::milliseconds since(Clock::time_point start)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }
};

TEST_F(APITimeoutSlowTest, RequestGivesUpAfterThreeSeconds)
{
    answerAfter("GET", "/api/v1/config/version/mac", 5s);

    const auto start = Clock::now();
    const auto error = failureOf(manager.requestAppVersion());

    EXPECT_EQ(error, NetworkError::decodeError(std::string(API::kTimedOutText)));
    // Only the lower bound is measured, so a slow machine cannot fail it. Giving up too late shows
    // in the error check, because the answer would arrive after 5 s.
    EXPECT_GE(since(start), APIManager::kRequestTimeout) << "gave up early";
}

TEST_F(APITimeoutSlowTest, SessionTimeoutLimitsNothing)
{
    // The delay must stay below kTerminateTimeout, while the 20 s of the next test must exceed it.
    answerAfter("POST", "/api/v2/app/terminate", 11s);

    const auto body = run(manager.requestTerminateRequest("S1", "dev", APIVersion::v2));

    ASSERT_TRUE(body && body->data);
    EXPECT_EQ(body->data->code, "OK");
}

TEST_F(APITimeoutSlowTest, TerminateRequestGivesUpAfterFifteenSeconds)
{
    answerAfter("POST", "/api/v2/app/terminate", 20s);

    const auto start = Clock::now();
    const auto error = failureOf(manager.requestTerminateRequest("S1", "dev", APIVersion::v2));

    EXPECT_EQ(error, NetworkError::decodeError(std::string(API::kTimedOutText)));
    EXPECT_GE(since(start), APIManager::kTerminateTimeout) << "gave up early";
}

} // namespace
} // namespace ravix::test
