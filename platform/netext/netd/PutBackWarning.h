#pragma once

#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace ravix::platform {

// The warning that a table of netd's was put back after another program removed or changed it, at most
// once a window: a firewall that reloads in a loop would otherwise fill the journal with one line a
// reload. The first put-back of a window is written at once; the others are counted, and one line at the
// window's end says how many there were and the last one's cause.
class PutBackWarning
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Sink = std::function<void(const QString& line)>;

    static constexpr std::chrono::seconds kWindow{10};

    // `what` names the table in the lines ("kill switch: its table"). `clock` empty: the steady clock;
    // `sink` empty: the log, as a warning.
    explicit PutBackWarning(QString what, Clock clock = {}, Sink sink = {});

    void report(const std::string& how); // "removed by process 4242 (nft)"
    void endWindow();                    // the window's count, if any; its timer calls it

private:
    QString m_what;
    Clock m_clock;
    Sink m_sink;
    std::optional<std::chrono::steady_clock::time_point> m_windowStart;
    int m_unwritten = 0;
    std::string m_last;
    QTimer m_timer;
};

} // namespace ravix::platform
