/*
 * Writes the first put-back at once, counts those that follow, and sums them up when the window
 * ends. With reports at 0, 3 and 7 s, one line comes at 0 s and another from the timer at 10 s,
 * saying "2 more times".
 */
#include "platform/netext/netd/PutBackWarning.h"

#include <utility>

#include "platform/netext/wire/NetextLog.h"

namespace ravix::platform {

PutBackWarning::PutBackWarning(QString what, Clock clock, Sink sink)
    : m_what(std::move(what))
    , m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
    , m_sink(sink ? std::move(sink) : Sink([](const QString& line) { qCWarning(lcNetd).noquote() << line; }))
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { endWindow(); });
}

void PutBackWarning::report(const std::string& how)
{
    const auto now = m_clock();
    if (m_windowStart && now - *m_windowStart < kWindow) {
        ++m_unwritten;
        m_last = how;
        return;
    }
    // The window can be over before the event loop has run the timer; the old count is written
    // first, so that it is not added to the new window.
    endWindow();
    m_sink(m_what + " was " + QString::fromStdString(how) + " - putting it back");
    m_windowStart = now;
    m_timer.start(kWindow);
}

void PutBackWarning::endWindow()
{
    m_timer.stop();
    m_windowStart.reset();
    if (m_unwritten == 0)
        return;
    m_sink(QStringLiteral("%1 was put back %2 more times within %3 s (the last: %4)")
                    .arg(m_what)
                    .arg(m_unwritten)
                    .arg(kWindow.count())
                    .arg(QString::fromStdString(m_last)));
    m_unwritten = 0;
}

} // namespace ravix::platform
