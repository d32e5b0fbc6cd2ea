/*
 * Logs how long consecutive steps take, using one timer that each mark() reads and then starts
 * again, while note() logs a given duration without touching it.
 */
#include "platform/log/StepTimes.h"

namespace ravix::platform {

Q_LOGGING_CATEGORY(lcSteps, "ravix.steps", QtWarningMsg)

void StepTimes::restart()
{
    if (lcSteps().isInfoEnabled())
        m_timer.start();
    else
        m_timer.invalidate();
}

void StepTimes::mark(std::string_view step)
{
    if (!lcSteps().isInfoEnabled())
        return;
    // After a restart() with the category off, the timer is invalid, so the first mark() once it
    // is on logs nothing and only sets the starting point.
    if (m_timer.isValid())
        qCInfo(lcSteps, "step %.*s: %.2f ms", static_cast<int>(step.size()), step.data(),
                static_cast<double>(m_timer.nsecsElapsed()) / 1e6);
    m_timer.start();
}

void StepTimes::note(std::string_view step, std::chrono::nanoseconds time)
{
    if (lcSteps().isInfoEnabled())
        qCInfo(lcSteps, "step %.*s: %.2f ms", static_cast<int>(step.size()), step.data(),
                static_cast<double>(time.count()) / 1e6);
}

} // namespace ravix::platform
