#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QSocketNotifier;

namespace ravix {

// The engine's standard output and error, merged into one pipe that this object reads without ever
// waiting: lines come as they are written, and drain() takes whatever is in the pipe at that moment.
// The child gets the write end as its fds 1 and 2 (childSetUp(), between fork and exec); the parent
// closes its copy once the child is started. Made the child of the engine's QProcess, so that the
// pipe lives as long as the process object.
class EngineOutput : public QObject
{
    Q_OBJECT

public:
    using LineHandler = std::function<void(const QString& line)>;

    explicit EngineOutput(QObject* parent = nullptr); // throws std::system_error when no pipe can be made
    ~EngineOutput() override;

    // Async-signal-safe: makes the write end the calling process's standard output and error.
    void childSetUp() const;
    void closeWriteEnd();

    // Each complete line, trimmed; a line over 64 KiB is dropped whole. Nothing once cleared (the pipe is
    // still read, its lines dropped).
    void setLineHandler(LineHandler handler) { m_handler = std::move(handler); }
    // Hands over every complete line that the pipe holds now.
    void drain();

private:
    void handOverLines();

    int m_readEnd = -1;
    int m_writeEnd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_buffer;
    bool m_overlong = false; // the rest of the line up to its end is dropped
    LineHandler m_handler;
};

} // namespace ravix
