#pragma once

#include <QObject>
#include <QQmlEngine>

#include <chrono>

#include "platform/async/Clock.h"
#include "platform/async/DelayedCall.h"

namespace ravix {

// A request's time-out: while `loading` is true, timedOut() is emitted once `timeout` (60 s) has passed
// since it became true; loading ending first cancels it. The wait runs on the kit's clock (the process's
// own unless a test set another before the object was made).
class RequestTimeout : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading WRITE setLoading NOTIFY loadingChanged FINAL)

public:
    static constexpr std::chrono::milliseconds timeout{60000};

    explicit RequestTimeout(QObject* parent = nullptr);
    RequestTimeout(platform::Clock& clock, QObject* parent = nullptr);

    bool loading() const { return m_loading; }
    void setLoading(bool loading);

    // The clock that objects made from now on wait on; nullptr: the process's own.
    static void useClock(platform::Clock* clock);

signals:
    void loadingChanged();
    void timedOut();

private:
    platform::DelayedCall m_timer;
    bool m_loading = false;
};

} // namespace ravix
