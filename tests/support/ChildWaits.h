#pragma once

#include <limits>

namespace ravix::test {

// Waits on a child process (its start, its output, its end) are for the event, not for a time: tests run
// several at once under the sanitizers on as few as two cores, where no fixed bound is safe. QProcess's
// waits take -1; a hang ends at the test's ctest time-out, which names the test.

// For waits that need a number (QTest::qWaitFor, waitFor): no bound in effect.
inline constexpr int kUnboundedMs = std::numeric_limits<int>::max();

// Where a missing event is itself the fault a test reports (a process that outlives what should end it,
// a daemon a removal should stop), the wait is bounded, generously, by this.
inline constexpr int kChildEventBoundMs = 90'000;

} // namespace ravix::test
