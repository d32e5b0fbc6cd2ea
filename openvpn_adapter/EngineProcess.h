#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>

#include "openvpn_adapter/EngineOutput.h"

class QProcess;

namespace ravix {

// The openvpn process of the current connect, and the one before it while it ends. The engine gets an
// empty environment (a fixed PATH and LANG), its output through EngineOutput as its standard streams and
// no other descriptor of ours, runs under the engine's system-call filter (SystemCallFilter) with
// no_new_privs, and dies with us. A
// retired engine is asked to stop (SIGTERM, then SIGKILL) without waiting; retiredEnded() says when
// the next one may start. Used on the event-loop thread only.
class EngineProcess : public QObject
{
    Q_OBJECT

public:
    explicit EngineProcess(QObject* parent = nullptr);
    ~EngineProcess() override; // stopNow()

    // Compiles the engine's system-call filter, once per process, ahead of the first start().
    static void prepare();

    // Starts the engine; returns the reason when it cannot be set up. Lines of its output go to
    // outputLine() as they come; its end (or a failed start, -1) to finished().
    std::optional<QString> start(const QString& program, const QStringList& arguments);

    bool isRunning() const;
    qint64 pid() const;   // 0 when no engine runs
    bool crashed() const; // the current engine was killed by a signal
    void drainOutput();   // hands over every complete output line the pipe holds now
    void terminate();
    void kill();

    // Lets the current engine go: asked to stop, its signals no longer come. Waits for nothing.
    void retire();
    bool isRetiring() const { return m_retired != nullptr; }
    // Forgets the current engine once it has ended.
    void release();
    // Stops both engines and waits for their end: the adapter's destructor only.
    void stopNow();

signals:
    void outputLine(const QString& line);
    void finished(int exitCode);
    void retiredEnded(); // or was given up on after SIGKILL

private:
    void onRetireTimeout();
    void onRetiredFinished();
    void releaseRetired();

    QProcess* m_process = nullptr;
    QPointer<EngineOutput> m_output; // a child of m_process
    QProcess* m_retired = nullptr;
    bool m_retiredKilled = false;
    QTimer m_retireTimer; // SIGTERM → SIGKILL → given up
};

} // namespace ravix
