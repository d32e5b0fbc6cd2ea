#pragma once

#include <QObject>
#include <QPointF>
#include <QQmlEngine>

#include "platform/async/CancellationToken.h"
#include "platform/async/Clock.h"

#include <chrono>
#include <memory>

namespace ravix {

// When a scroll-up control should show: once the content is scrolled more than 300 points down from its
// top, until it is back within 300 points or 2 seconds after the scroll offset last changed. Every offset
// beyond the threshold restarts the one hide timer; an offset within it, or stop(), cancels the timer and
// leaves the flag as it is (stop) or false (within). The timer runs on the given clock.
class ScrollUpController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QPointF offset READ offset WRITE setOffset NOTIFY offsetChanged FINAL)
    Q_PROPERTY(bool isShowScrollUp READ isShowScrollUp NOTIFY isShowScrollUpChanged FINAL)

public:
    static constexpr qreal threshold = 300;
    static constexpr std::chrono::milliseconds hideDelay{2000};

    explicit ScrollUpController(QObject* parent = nullptr);
    ScrollUpController(platform::Clock& clock, QObject* parent = nullptr);
    ~ScrollUpController() override;

    QPointF offset() const { return m_offset; }
    // The content's offset from its top: (x, y), y growing as the content scrolls down. Only a change counts.
    void setOffset(QPointF offset);
    bool isShowScrollUp() const { return m_isShowScrollUp; }

    // The view went away: the pending timer ends without touching the flag.
    Q_INVOKABLE void stop();

signals:
    void offsetChanged();
    void isShowScrollUpChanged();

private:
    void setShow(bool show);
    QCoro::Task<> hideLater(platform::CancellationToken token);

    platform::Clock& m_clock;
    QPointF m_offset;
    bool m_isShowScrollUp = false;
    std::unique_ptr<platform::CancellationSource> m_hideTimer;
};

} // namespace ravix
