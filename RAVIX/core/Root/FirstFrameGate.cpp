/*
 * Lets coroutines wait in passed() until open() is called or the timer started by close() runs
 * out.
 */
#include "RAVIX/core/Root/FirstFrameGate.h"

#include <QCoro/QCoroSignal>

namespace ravix {

FirstFrameGate& FirstFrameGate::shared()
{
    static FirstFrameGate gate;
    return gate;
}

void FirstFrameGate::close()
{
    m_open = false;
    m_hold.setSingleShot(true);
    m_hold.setInterval(kLongestHold);
    connect(&m_hold, &QTimer::timeout, this, &FirstFrameGate::open, Qt::UniqueConnection);
    m_hold.start();
}

void FirstFrameGate::open()
{
    m_hold.stop();
    if (m_open)
        return;
    m_open = true;
    emit opened();
}

QCoro::Task<> FirstFrameGate::passed()
{
    // The state is tested again after each signal, because the gate may have been closed once more
    // before this coroutine resumes.
    while (!m_open)
        co_await qCoro(this, &FirstFrameGate::opened);
}

} // namespace ravix
