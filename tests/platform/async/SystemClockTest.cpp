#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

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

// Deadlines between whole milliseconds: neither rounded down nor woken early.
TEST(SystemClockTest, SleepUntilNeverEndsBeforeItsDeadline)
{
    Clock& clock = Clock::system();
    for (const auto ahead : {std::chrono::microseconds(300), 1500us, 7250us}) {
        for (int round = 0; round < 3; ++round) {
            const auto deadline = clock.now() + ahead;
            blockingWait(clock.sleepUntil(deadline));
            EXPECT_GE(steady_clock::now(), deadline) << "round " << round;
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

int openDescriptors()
{
    return static_cast<int>(
            QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// Many waits at once, a third of them cancelled: each ends its own way, and none keeps a descriptor.
TEST(SystemClockTest, ConcurrentWaitsEndEachAtItsOwnTimeAndLeaveNothingOpen)
{
    const int before = openDescriptors();
    Clock& clock = Clock::system();
    CancellationSource source;
    struct Wait
    {
        std::chrono::milliseconds duration;
        bool cancelled;
        QCoro::Task<> task;
    };
    std::vector<Wait> waits;
    const auto start = steady_clock::now(); // before each wait began
    for (int i = 0; i < 30; ++i) {
        const bool cancelled = i % 3 == 0;
        const auto duration = cancelled ? 30s : std::chrono::milliseconds(1 + (i * 7) % 40);
        waits.push_back({duration, cancelled,
                clock.sleepFor(duration, cancelled ? source.token() : CancellationToken{})});
    }
    QTimer::singleShot(5, [&] { source.cancel(); });
    for (auto& wait : waits) {
        if (wait.cancelled) {
            EXPECT_THROW(blockingWait(std::move(wait.task)), CancelledError);
        } else {
            blockingWait(std::move(wait.task));
            EXPECT_GE(steady_clock::now() - start, wait.duration);
        }
    }
    EXPECT_LT(steady_clock::now() - start, 5s) << "the cancelled waits ended with the cancellation";
    waits.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(openDescriptors(), before);
}

} // namespace
} // namespace ravix::test
