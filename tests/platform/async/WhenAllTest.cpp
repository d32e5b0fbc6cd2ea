/*
 * Checks that whenAll() runs its tasks side by side, returns results in argument order and holds
 * back a failure until the last task has ended. The fixture's tasks sleep on a virtual clock and
 * then note themselves in finished, so completion order can be told apart from result order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/async/BlockingWait.h"
#include "platform/async/VirtualClock.h"
#include "platform/async/WhenAll.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

using namespace std::chrono_literals;

class WhenAllTest : public testing::Test
{
protected:
    QCoro::Task<int> value(int result, std::chrono::milliseconds delay)
    {
        co_await clock.sleepFor(delay);
        finished.push_back(result);
        co_return result;
    }

    // Throws without touching finished, which therefore lists only the tasks that succeeded.
    QCoro::Task<std::string> failing(std::string message, std::chrono::milliseconds delay)
    {
        co_await clock.sleepFor(delay);
        throw std::runtime_error(message);
    }

    QCoro::Task<> nothing(std::chrono::milliseconds delay)
    {
        co_await clock.sleepFor(delay);
        finished.push_back(0);
    }

    VirtualClock clock;
    std::vector<int> finished;
};

TEST_F(WhenAllTest, TasksRunSideBySideAndResultsKeepArgumentOrder)
{
    // The tasks end at 100, 200 and 300ms, which gives finished as 0, 3, 1. Run one after another
    // they would need 600ms, and the task would not be ready after 300ms.
    auto all = whenAll(value(1, 300ms), nothing(100ms), value(3, 200ms));
    const auto started = clock.now();
    clock.advance(300ms);
    ASSERT_TRUE(all.isReady());
    // The task without a value still takes a place in the result, so the third value stays third.
    const auto [first, none, third] = blockingWait(all);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(third, 3);
    EXPECT_EQ(finished, (std::vector<int>{0, 3, 1}));
    EXPECT_EQ(clock.now() - started, 300ms);
}

TEST_F(WhenAllTest, FirstFailureIsRethrownOnlyAfterEveryTaskEnded)
{
    // "third" fails at 10ms, long before "second" at 300ms, yet "second" is rethrown: first means
    // argument order, not time. The value due at 500ms keeps the whole from being ready at 499ms.
    auto all = whenAll(value(1, 50ms), failing("second", 300ms), failing("third", 10ms), value(4, 500ms));
    clock.advance(499ms);
    EXPECT_FALSE(all.isReady());
    clock.advance(1ms);
    ASSERT_TRUE(all.isReady());
    EXPECT_EQ(finished, (std::vector<int>{1, 4}));
    try {
        blockingWait(all);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "second");
    }
}

TEST_F(WhenAllTest, ListFormKeepsOrder)
{
    std::vector<QCoro::Task<int>> tasks;
    tasks.push_back(value(10, 30ms));
    tasks.push_back(value(20, 10ms));
    tasks.push_back(value(30, 20ms));
    auto all = whenAll(std::move(tasks));
    clock.advance(30ms);
    EXPECT_EQ(blockingWait(all), (std::vector<int>{10, 20, 30}));

    // An empty list yields an empty result instead of waiting for a task that never comes.
    auto none = whenAll(std::vector<QCoro::Task<int>>{});
    EXPECT_TRUE(blockingWait(none).empty());
}

} // namespace
} // namespace ravix::test
