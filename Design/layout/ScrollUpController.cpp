/*
 * Turns each changed scroll offset into a show flag plus one cancellable sleep; a new offset
 * cancels the sleep before it, so only the newest one can clear the flag.
 */
#include "Design/layout/ScrollUpController.h"

#include "platform/async/CancelledError.h"

#include <QPointer>

namespace ravix {

ScrollUpController::ScrollUpController(QObject* parent)
    : ScrollUpController(platform::Clock::system(), parent)
{
}

ScrollUpController::ScrollUpController(platform::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
{
}

ScrollUpController::~ScrollUpController()
{
    // Wakes a pending sleep, whose coroutine may outlive this object.
    stop();
}

void ScrollUpController::setOffset(QPointF offset)
{
    if (offset == m_offset)
        return;
    m_offset = offset;
    emit offsetChanged();
    if (offset.y() <= threshold) {
        setShow(false);
        stop();
        return;
    }
    setShow(true);
    // Cancel before the source is replaced, or the old sleep could still hide the control early.
    stop();
    m_hideTimer = std::make_unique<platform::CancellationSource>();
    hideLater(m_hideTimer->token());
}

void ScrollUpController::stop()
{
    if (m_hideTimer)
        m_hideTimer->cancel();
}

void ScrollUpController::setShow(bool show)
{
    if (show == m_isShowScrollUp)
        return;
    m_isShowScrollUp = show;
    emit isShowScrollUpChanged();
}

QCoro::Task<> ScrollUpController::hideLater(platform::CancellationToken token)
{
    const QPointer self(this);
    try {
        co_await m_clock.sleepFor(hideDelay, token);
    } catch (const platform::CancelledError&) {
        co_return; // a newer offset, or the view went away
    }
    // The sleep can end just before a cancel or the destructor, so both are checked again here.
    if (self && !token.isCancelled())
        setShow(false);
}

} // namespace ravix
