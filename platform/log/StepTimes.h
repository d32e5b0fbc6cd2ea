#pragma once

#include <QElapsedTimer>
#include <QLoggingCategory>

#include <chrono>
#include <string_view>

namespace ravix::platform {

// The time each step of a tunnel's start takes, for the benchmarks. Off unless the logging rule
// "ravix.steps.info=true" turns it on (QT_LOGGING_RULES); the providers inherit netd's rules.
Q_DECLARE_LOGGING_CATEGORY(lcSteps)

// Times steps done one after the other: each mark() logs "step <name>: <ms> ms", the time since the
// last mark (or since restart()). Reads no clock while the category is off.
class StepTimes
{
public:
    StepTimes() { restart(); }

    void restart();
    void mark(std::string_view step);

    // Logs a time measured otherwise as a step's, in the same form.
    static void note(std::string_view step, std::chrono::nanoseconds time);

private:
    QElapsedTimer m_timer;
};

} // namespace ravix::platform
