#include "Design/layout/ScrollUpController.h"

#include "platform/async/VirtualClock.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace ravix::test {
namespace {

// The controller on a virtual clock; `flags` records every change of the flag.
class ScrollUpTest : public testing::Test
{
protected:
    void scroll(qreal x, qreal y)
    {
        controller.setOffset(QPointF(x, y));
        QCoreApplication::processEvents(); // a cancelled timer ends on the next turn of the loop
    }

    void advance(std::chrono::milliseconds duration)
    {
        clock.advance(duration);
        QCoreApplication::processEvents();
    }

    bool shown() const { return controller.isShowScrollUp(); }

    platform::VirtualClock clock;
    ScrollUpController controller{clock};
    QSignalSpy flags{&controller, &ScrollUpController::isShowScrollUpChanged};
};

} // namespace

TEST_F(ScrollUpTest, ThresholdIsThreeHundredPointsAndExactlyThreeHundredHides)
{
    struct Step
    {
        qreal y;
        bool shown;
    };
    const Step steps[] = {{300, false}, {301, true}, {300, false}, {-40, false}, {1000, true}, {0, false}};
    for (const Step& step : steps) {
        scroll(0, step.y);
        EXPECT_EQ(shown(), step.shown) << step.y;
    }
}

TEST_F(ScrollUpTest, HidesTwoSecondsAfterTheLastChangeAboveTheThreshold)
{
    scroll(0, 400);
    advance(1500ms);
    scroll(0, 500); // restarts the timer
    advance(1999ms);
    EXPECT_TRUE(shown());
    advance(1ms);
    EXPECT_FALSE(shown());
    EXPECT_EQ(flags.count(), 2); // on, then off once
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

TEST_F(ScrollUpTest, AHorizontalScrollAloneRestartsTheTimer)
{
    scroll(0, 400);
    advance(1500ms);
    scroll(30, 400);
    advance(1500ms);
    EXPECT_TRUE(shown());
    advance(500ms);
    EXPECT_FALSE(shown());
}

TEST_F(ScrollUpTest, BackWithinTheThresholdHidesAtOnceAndNoTimerWritesLater)
{
    scroll(0, 400);
    scroll(0, 100);
    EXPECT_FALSE(shown());
    EXPECT_EQ(clock.pendingSleeps(), 0u);
    scroll(0, 350); // shown again by hand; the old timer must not cut this one short
    advance(1999ms);
    EXPECT_TRUE(shown());
    EXPECT_EQ(flags.count(), 3);
}

TEST_F(ScrollUpTest, StoppingKeepsTheFlagAndCancelsTheTimer)
{
    scroll(0, 400);
    controller.stop();
    QCoreApplication::processEvents();
    advance(5s);
    EXPECT_TRUE(shown());
    EXPECT_EQ(flags.count(), 1);
}

TEST_F(ScrollUpTest, AnUnchangedOffsetIsNoChange)
{
    scroll(0, 400);
    advance(1500ms);
    scroll(0, 400);
    advance(500ms);
    EXPECT_FALSE(shown());
}

} // namespace ravix::test
