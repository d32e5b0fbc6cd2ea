#pragma once

#include <QObject>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>

namespace ravix {

// Holds back start-up work that nothing on screen needs before the window's first frame, so that it
// does not delay that frame: the splash's version request, whose first use of TLS loads the TLS library
// and scans the system's certificate folder. Open unless closed, so a process without a window (the
// tests of the screen models) never waits. Main thread only.
class FirstFrameGate : public QObject
{
    Q_OBJECT

public:
    // A window that is never drawn (never exposed) holds nothing back for longer than this.
    static constexpr std::chrono::milliseconds kLongestHold{1000};

    static FirstFrameGate& shared();

    bool isOpen() const { return m_open; }
    // Closes the gate until open() or kLongestHold from now.
    void close();
    void open();
    // Returns once the gate is open; at once when it is.
    QCoro::Task<> passed();

signals:
    void opened();

private:
    bool m_open = true;
    QTimer m_hold;
};

} // namespace ravix
