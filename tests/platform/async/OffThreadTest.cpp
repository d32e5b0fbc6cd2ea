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
    auto value = runOffThread(tracedWork(valued, [] { return std::vector<int>{1, 2, 3}; }));
    EXPECT_EQ(blockingWait(value), (std::vector<int>{1, 2, 3}));
    ranAndWasReleasedElsewhere(valued);

    Trace empty;
    auto nothing = runOffThread(tracedWork(empty, [] {}));
    blockingWait(nothing);
    ranAndWasReleasedElsewhere(empty);

    Trace failed;
    auto failing = runOffThread(tracedWork(failed, []() -> int { throw std::runtime_error("refused"); }));
    try {
        blockingWait(failing);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "refused");
    }
    ranAndWasReleasedElsewhere(failed);
}

TEST(OffThreadTest, ResultComesBackOnlyWhileTheContextLives)
{
    auto kept = std::make_unique<QObject>();
    auto keptWork = runOffThread([] { return 7; }, kept.get());
    EXPECT_EQ(blockingWait(keptWork), 7);

    std::promise<void> gate;
    auto going = std::make_unique<QObject>();
    auto goneWork = runOffThread([opened = gate.get_future().share()] { opened.wait(); }, going.get());
    going.reset(); // before the work ends
    gate.set_value();
    offThreadPool().waitForDone();
    for (int round = 0; round < 3; ++round)
        QCoreApplication::processEvents();
    EXPECT_FALSE(goneWork.isReady());
    // A task that is never resumed keeps its frame for the process, as the application's would.
    static auto* const stranded = new std::vector<QCoro::Task<>>;
    stranded->push_back(std::move(goneWork));
}

} // namespace
} // namespace ravix::test
