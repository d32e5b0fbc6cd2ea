#pragma once

#include "platform/netext/netd/SleepMonitor.h"

namespace ravix::test {

// A SleepMonitor the test drives; it counts how often the sleep was let go on.
class FakeSleepMonitor final : public platform::SleepMonitor
{
public:
    void allowSleep() override { ++allowed; }

    void announceSleep() { emit aboutToSleep(); }
    void announceResume() { emit resumed(); }

    int allowed = 0;
};

} // namespace ravix::test
