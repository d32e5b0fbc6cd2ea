#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>

#include "platform/async/BlockingWait.h"
#include "platform/async/CancelledError.h"
#include "platform/async/Clock.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

// Real time: Qt's coarse timers may fire up to 5% early; these sleeps must not fire early at all.
TEST(SystemClockTest, SleepNeverEndsBeforeItsDuration)
{
    Clock& clock = Clock::system();
    for (const auto duration : {1ms, 7ms, 20ms, 100ms, 333ms}) {
        for (int round = 0; round < 3; ++round) {
            const auto before = steady_clock::now();
            blockingWait(clock.sleepFor(duration));
            const auto slept = steady_clock::now() - before;
            EXPECT_GE(slept, duration) << "round " << round;
            EXPECT_GE(clock.now() - before, duration);
        }
    }
}

TEST(SystemClockTest, CancellationEndsALongSleepAtOnce)
{
    CancellationSource source;
    const auto before = steady_clock::now();
    auto sleep = Clock::system().sleepFor(30s, source.token());
    QTimer::singleShot(50, [&] { source.cancel(); });
    EXPECT_THROW(blockingWait(sleep), CancelledError);
    // Far below the 30 s: the wait ended with the cancellation, not with its timer.
    EXPECT_LT(steady_clock::now() - before, 5s);
}

} // namespace
} // namespace ravix::test
