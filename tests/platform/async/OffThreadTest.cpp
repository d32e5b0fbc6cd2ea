#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/async/BlockingWait.h"
#include "platform/async/OffThread.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

// Held by the work (shared, so only its last owner releases it): notes the thread it was released on.
struct ReleaseNote
{
    explicit ReleaseNote(std::thread::id* on)
        : releasedOn(on)
    {
    }
    ~ReleaseNote() { *releasedOn = std::this_thread::get_id(); }
    std::thread::id* releasedOn;
};

// What the work wrote on its thread (read here once its result is back: the race detector checks the order).
struct Trace
{
    std::thread::id ranOn;
    std::thread::id releasedOn;
};

auto tracedWork(Trace& trace, auto body)
{
    return [&trace, note = std::make_shared<ReleaseNote>(&trace.releasedOn), body]() {
        trace.ranOn = std::this_thread::get_id();
        return body();
    };
}

TEST(OffThreadTest, ResultOrFailureComesBackAfterTheWorkIsReleasedOnItsThread)
{
    const std::thread::id here = std::this_thread::get_id();
    const auto ranAndWasReleasedElsewhere = [here](const Trace& trace) {
        EXPECT_NE(trace.ranOn, here);
        EXPECT_EQ(trace.releasedOn, trace.ranOn);
    };

    Trace valued;
    QCoro::Task<std::vector<int>> value = runOffThread(tracedWork(valued, [] {
        return std::vector<int>{1, 2, 3};
    }));
    EXPECT_EQ(blockingWait(value), (std::vector<int>{1, 2, 3}));
    ranAndWasReleasedElsewhere(valued);

    Trace empty;
    QCoro::Task<> nothing = runOffThread(tracedWork(empty, [] {}));
    blockingWait(nothing);
    ranAndWasReleasedElsewhere(empty);

    Trace failed;
    QCoro::Task<int> failing =
            runOffThread(tracedWork(failed, []() -> int { throw std::runtime_error("refused"); }));
    try {
        blockingWait(failing);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "refused");
    }
    ranAndWasReleasedElsewhere(failed);
}

// Sets its flag when the frame that holds it releases it.
struct ReleaseFlag
{
    bool* released;
    ~ReleaseFlag() { *released = true; }
};

QCoro::Task<> awaitHolding(OffThreadTask<std::vector<int>> work, bool* resumed, bool* released)
{
    const ReleaseFlag local{released};
    co_await std::move(work);
    *resumed = true;
}

TEST(OffThreadTest, ResultComesBackOnlyWhileTheContextLives)
{
    auto kept = std::make_unique<QObject>();
    auto keptWork = runOffThread([] { return 7; }, kept.get());
    EXPECT_EQ(blockingWait(QCoro::Task<int>(std::move(keptWork))), 7);
}

// Once the context is gone the awaiting coroutine never runs again, and its frame is released: at once
// if its task was let go, else with its task. The work still ends and is released on its thread.
TEST(OffThreadTest, AGoneContextReleasesTheAwaitingFrameWithoutResumingIt)
{
    struct Case
    {
        const char* name;
        bool taskKept;
        bool goneBeforeAwaiting;
    };
    const Case cases[] = {
            {"let go, gone while awaiting", false, false},
            {"kept, gone while awaiting", true, false},
            {"let go, gone before awaiting", false, true},
            {"kept, gone before awaiting", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<void> gate;
        auto context = std::make_unique<QObject>();
        auto work = runOffThread(
                [opened = gate.get_future().share()] {
                    opened.wait();
                    return std::vector<int>{1, 2, 3};
                },
                context.get());
        if (c.goneBeforeAwaiting)
            context.reset();
        bool resumed = false;
        bool released = false;
        std::optional<QCoro::Task<>> task = awaitHolding(std::move(work), &resumed, &released);
        if (!c.taskKept)
            task.reset();
        context.reset(); // while the work runs
        EXPECT_EQ(released, !c.taskKept);

        gate.set_value();
        offThreadPool().waitForDone();
        for (int round = 0; round < 3; ++round)
            QCoreApplication::processEvents();
        EXPECT_FALSE(resumed);
        EXPECT_EQ(released, !c.taskKept);
        if (task)
            EXPECT_FALSE(task->isReady());
        task.reset();
        EXPECT_TRUE(released);
        EXPECT_FALSE(resumed);
    }
}

} // namespace
} // namespace ravix::test
