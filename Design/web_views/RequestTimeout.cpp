/*
 * Turns changes of one loading flag into starting or cancelling a single delayed call, on a clock
 * fixed at construction.
 */
#include "Design/web_views/RequestTimeout.h"

namespace ravix {

namespace {

platform::Clock* g_clock = nullptr;

} // namespace

RequestTimeout::RequestTimeout(QObject* parent)
    : RequestTimeout(g_clock ? *g_clock : platform::Clock::system(), parent)
{
}

RequestTimeout::RequestTimeout(platform::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_timer(clock)
{
}

void RequestTimeout::useClock(platform::Clock* clock)
{
    g_clock = clock;
}

void RequestTimeout::setLoading(bool loading)
{
    // A repeated true, even after timedOut(), starts no new wait: loading must first go back to
    // false.
    if (loading == m_loading)
        return;
    m_loading = loading;
    if (loading)
        m_timer.start(timeout, [this] { emit timedOut(); });
    else
        m_timer.cancel();
    emit loadingChanged();
}

} // namespace ravix
