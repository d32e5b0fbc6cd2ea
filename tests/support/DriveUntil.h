#pragma once

#include <QElapsedTimer>
#include <QTest>

#include <chrono>
#include <functional>

#include "platform/async/VirtualClock.h"

namespace ravix::test {

// Runs the event loop, moving `clock` on to its next deadline whenever somebody sleeps on it and a
// short turn of real time brought nothing, until `done` holds. False after `limit` of real time.
// `mayAdvance`, when given, holds virtual time back while real work is under way (an answer on its way
// from another process or socket), so that no virtual wait ends before it on a loaded machine.
inline bool driveUntil(platform::VirtualClock& clock, const std::function<bool()>& done,
        std::chrono::milliseconds limit = std::chrono::seconds(20), int turnMs = 1,
        const std::function<bool()>& mayAdvance = {})
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < limit.count()) {
        if (done())
            return true;
        QTest::qWait(turnMs);
        if (done())
            return true;
        if (clock.pendingSleeps() > 0 && (!mayAdvance || mayAdvance()))
            clock.advanceToNextDeadline();
    }
    return done();
}

} // namespace ravix::test
