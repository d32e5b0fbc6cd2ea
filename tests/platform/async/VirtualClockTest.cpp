/*
 * Checks sleeps on a clock whose time moves only when a test advances it, so wake times can be
 * compared exactly. The fixture's coroutines sleep on the shared clock and append to wakes as they
 * resume; a test starts them, moves the clock and then compares the list. Tasks run up to their
 * first real wait as soon as they are called, so a sleep is already pending when the call returns.
 * The last test swaps in a coarse clock of its own to check sleepUntil() on top of
 * whole-millisecond sleeps.
 */
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/BlockingWait.h"
#include "platform/async/CancelledError.h"
#include "platform/async/VirtualClock.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

using namespace std::chrono_literals;

// The defaulted comparison lets whole wake lists be checked in one expectation, order and times
// together.
struct Wake
{
    std::string name;
    std::chrono::milliseconds at; // virtual time since the test began
    bool operator==(const Wake&) const = default;
};

// GoogleTest finds this by argument lookup and prints a failed entry as "a@1000ms" instead of raw
// bytes.
void PrintTo(const Wake& w, std::ostream* os)
{
    *os << w.name << "@" << w.at.count() << "ms";
}

class VirtualClockTest : public testing::Test
{
protected:
    // Truncates to whole milliseconds: 2500us would read as 2ms. Tests of finer deadlines
    // therefore compare time points directly.
    std::chrono::milliseconds elapsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start);
    }

    // Takes its arguments by value because they must live in the coroutine frame while it is
    // suspended. A cancelled sleep is recorded under its own name, so a test sees both that it
    // ended and how.
    QCoro::Task<> sleeper(std::string name, std::chrono::milliseconds duration, CancellationToken token = {})
    {
        try {
            co_await clock.sleepFor(duration, token);
            wakes.push_back({name, elapsed()});
        } catch (const CancelledError&) {
            wakes.push_back({name + " cancelled", elapsed()});
        }
    }

    // Sleeps `first`, then `second`: a sleep that starts while advance() runs.
    QCoro::Task<> twoSleeps(std::string name, std::chrono::milliseconds first,
            std::chrono::milliseconds second)
    {
        co_await clock.sleepFor(first);
        wakes.push_back({name + " 1", elapsed()});
        // Counted from the moment the first sleep woke: with 100ms and 200ms the second deadline
        // is 300ms, not the end of the running advance().
        co_await clock.sleepFor(second);
        wakes.push_back({name + " 2", elapsed()});
    }

    VirtualClock clock;
    // Initialized from clock, so it must stay declared after it.
    const Clock::TimePoint start = clock.now();
    std::vector<Wake> wakes;
};

TEST_F(VirtualClockTest, SleepersWakeInDeadlineOrderAndNeverEarly)
{
    auto c = sleeper("c", 3000ms);
    auto a = sleeper("a", 1000ms);
    auto b1 = sleeper("b1", 2000ms);
    // Shares its deadline with b1; the two must wake in the order they were started.
    auto b2 = sleeper("b2", 2000ms);
    EXPECT_EQ(clock.pendingSleeps(), 4u);

    // Stops 1ms short of the first deadline. The next step lands exactly on 2000ms, which wakes a
    // sleep due at that very instant.
    clock.advance(999ms);
    EXPECT_TRUE(wakes.empty());
    clock.advance(1001ms);
    EXPECT_EQ(wakes, (std::vector<Wake>{{"a", 1000ms}, {"b1", 2000ms}, {"b2", 2000ms}}));
    EXPECT_EQ(elapsed(), 2000ms);
    EXPECT_EQ(clock.pendingSleeps(), 1u);

    EXPECT_TRUE(clock.advanceToNextDeadline());
    EXPECT_EQ(wakes.back(), (Wake{"c", 3000ms}));
    // With no sleep left there is no deadline to move to, and the call reports that by returning
    // false.
    EXPECT_FALSE(clock.advanceToNextDeadline());
}

TEST_F(VirtualClockTest, SleepStartedDuringAdvanceWakesWithinTheSameSpan)
{
    auto task = twoSleeps("x", 100ms, 200ms);
    auto other = sleeper("y", 250ms);

    clock.advance(1s);
    // The second sleep of x is due at 100 + 200 = 300ms, so y at 250ms comes between the two. Time
    // then runs on to the full second although the last wake was at 300ms.
    EXPECT_EQ(wakes, (std::vector<Wake>{{"x 1", 100ms}, {"y", 250ms}, {"x 2", 300ms}}));
    EXPECT_EQ(elapsed(), 1000ms);
}

TEST_F(VirtualClockTest, ZeroOrNegativeDurationCompletesWithoutWaiting)
{
    auto zero = sleeper("zero", 0ms);
    auto negative = sleeper("negative", -5ms);
    EXPECT_EQ(wakes, (std::vector<Wake>{{"zero", 0ms}, {"negative", 0ms}}));
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

TEST_F(VirtualClockTest, CancelledSleepEndsAtOnceWithoutTimePassing)
{
    CancellationSource source;
    auto cancelled = sleeper("long", 60s, source.token());
    auto untouched = sleeper("short", 10ms);

    source.cancel();
    EXPECT_TRUE(wakes.empty()); // not from inside cancel()
    // The cancelled sleep leaves the pending count at once, before its coroutine has resumed; the
    // one left is "short".
    EXPECT_EQ(clock.pendingSleeps(), 1u);
    blockingWait(cancelled);
    EXPECT_EQ(wakes, (std::vector<Wake>{{"long cancelled", 0ms}}));

    clock.advance(10ms);
    EXPECT_EQ(wakes.back(), (Wake{"short", 10ms}));
}

TEST_F(VirtualClockTest, AlreadyCancelledTokenFailsWithoutSuspending)
{
    CancellationSource source;
    source.cancel();
    // Unlike a sleep cancelled while waiting, this one has recorded its cancellation by the time
    // the call returns.
    auto task = sleeper("late", 1s, source.token());
    EXPECT_EQ(wakes, (std::vector<Wake>{{"late cancelled", 0ms}}));
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

TEST_F(VirtualClockTest, CancelAfterWakeChangesNothing)
{
    CancellationSource source;
    auto task = sleeper("done", 5ms, source.token());
    clock.advance(5ms);
    source.cancel();
    // Gives a queued resumption the chance to run, so a wrong second entry would show up in wakes.
    QCoreApplication::processEvents();
    EXPECT_EQ(wakes, (std::vector<Wake>{{"done", 5ms}}));
}

// A deadline is kept in the clock's own unit: it wakes neither a whole millisecond early nor late.
TEST_F(VirtualClockTest, SleepUntilWakesAtItsDeadlineExactly)
{
    std::vector<std::pair<std::string, Clock::TimePoint>> woke;
    // The closure must outlive the tasks it starts: the coroutine reaches its captures through the
    // closure object after it resumes. Declared before a, b and c, it is destroyed after them.
    const auto until = [&](std::string name, Clock::TimePoint deadline) -> QCoro::Task<> {
        co_await clock.sleepUntil(deadline);
        woke.emplace_back(name, clock.now());
    };
    const auto late = start + 2500us;
    const auto early = start + 1ms + 1ns;
    auto a = until("late", late);
    auto b = until("early", early);
    auto c = until("past", start - 1ms);
    EXPECT_EQ(woke, (std::vector<std::pair<std::string, Clock::TimePoint>>{{"past", start}}));

    // The "early" deadline lies 1ns past this step, so only "past" has finished. The next step
    // must resume "early" with the clock at its deadline, not at the 2ms where the step ends.
    clock.advance(1ms);
    EXPECT_EQ(woke.size(), 1u) << "woke before its deadline";
    clock.advance(1ms);
    ASSERT_EQ(woke.size(), 2u);
    EXPECT_EQ(woke.back(), (std::pair<std::string, Clock::TimePoint>{"early", early}));
    EXPECT_TRUE(clock.advanceToNextDeadline());
    EXPECT_EQ(woke.back(), (std::pair<std::string, Clock::TimePoint>{"late", late}));
}

// A clock that has only whole-millisecond sleeps, some of which end early (as coarse timers may): its
// sleepUntil() still never ends before the deadline.
class MillisecondClock final : public Clock
{
public:
    // The share of each requested sleep that really passes: 0.5 turns a 3ms sleep into 1.5ms.
    explicit MillisecondClock(double partSlept)
        : m_partSlept(partSlept)
    {
    }

    TimePoint now() const override { return m_now; }

    std::vector<std::chrono::milliseconds> asked; // each sleep's duration

protected:
    // Never suspends: it notes the request, moves time on and finishes, so no event loop or timer
    // takes part. The cast to nanoseconds keeps the fractions that a partial sleep leaves.
    QCoro::Task<> doSleepFor(std::chrono::milliseconds duration, CancellationToken) override
    {
        asked.push_back(duration);
        m_now += std::chrono::duration_cast<std::chrono::nanoseconds>(duration * m_partSlept);
        co_return;
    }

private:
    double m_partSlept;
    TimePoint m_now = TimePoint{} + 1h;
};

TEST(ClockTest, SleepUntilOnWholeMillisecondSleepsNeverEndsEarly)
{
    struct Case
    {
        const char* name;
        double partSlept;
        std::vector<std::chrono::milliseconds> asked;
    };
    // The deadline is 2.5ms ahead, rounded up to a 3ms request. At full length one sleep is
    // enough. At half length it passes 1.5ms and leaves 1ms; the next 1ms request passes 0.5ms,
    // and the remaining 0.5ms is rounded up to 1ms again, which lands exactly on the deadline.
    const Case cases[] = {
            {"sleeps that end on time", 1.0, {3ms}},
            {"sleeps that end early", 0.5, {3ms, 1ms, 1ms}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MillisecondClock clock(c.partSlept);
        const auto deadline = clock.now() + 2500us;
        blockingWait(clock.sleepUntil(deadline));
        EXPECT_GE(clock.now(), deadline);
        EXPECT_EQ(clock.asked, c.asked);
    }
}

} // namespace
} // namespace ravix::test
