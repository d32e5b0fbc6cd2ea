#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>

#include "openvpn_adapter/EngineOutput.h"

class QProcess;
class QSocketNotifier;

namespace ravix {

// The openvpn process of the current connect, and the one before it while it ends. The engine gets an
// empty environment (a fixed PATH and LANG), its output through EngineOutput as its standard output and
// error, a socket as its standard input on which it reads its options (`--config stdin`), and no other
// descriptor of ours; it runs under the engine's system-call filter (SystemCallFilter) with
// no_new_privs, and dies with us. It can be started before its options are known: it waits in its read
// until sendOptions(). An engine whose options are not all written is only ever killed (SIGKILL): openvpn
// takes a read that a SIGTERM interrupts for the end of its options and would go on with part of them.
// A retired engine is asked to stop (SIGTERM, then SIGKILL) without waiting; retiredEnded() says when
// the next one may start. Used on the event-loop thread only.
class EngineProcess : public QObject
{
    Q_OBJECT

public:
    explicit EngineProcess(QObject* parent = nullptr);
    ~EngineProcess() override; // stopNow()

    // Compiles the engine's system-call filter, once per process, ahead of the first start().
    static void prepare();

    // Starts the engine, waiting for its options; returns the reason when it cannot be set up. Lines of
    // its output go to outputLine() as they come; its end (or a failed start, -1) to finished(), or to
    // waitingEnded() where it ended before sendOptions().
    std::optional<QString> start(const QString& program, const QStringList& arguments);
    // Writes the engine's options and then the end of its input. Where they cannot all be written the
    // engine is killed (its end follows as finished()) and false is returned.
    bool sendOptions(const QByteArray& text);
    bool waitsForOptions() const; // started, and sendOptions() not called yet

    bool isRunning() const;
    qint64 pid() const;   // 0 when no engine runs
    bool crashed() const; // the current engine was killed by a signal
    void drainOutput();   // hands over every complete output line the pipe holds now
    void terminate();     // SIGKILL while its options are not all written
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
    void waitingEnded(); // an engine that had not got its options ended (it is forgotten)

private:
    bool writeOptions(); // false when the engine had to be killed
    void closeInput();
    void onProcessEnded(int exitCode);
    void onRetireTimeout();
    void onRetiredFinished();
    void releaseRetired();

    QProcess* m_process = nullptr;
    QPointer<EngineOutput> m_output; // a child of m_process
    int m_input = -1;                // our end of the current engine's standard input, until all is written
    bool m_optionsSent = false;      // sendOptions() was called for the current engine
    QByteArray m_unwritten;          // of the options
    QSocketNotifier* m_inputNotifier = nullptr;
    QProcess* m_retired = nullptr;
    bool m_retiredKilled = false;
    QTimer m_retireTimer; // SIGTERM → SIGKILL → given up
};

} // namespace ravix
