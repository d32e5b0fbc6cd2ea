#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QTimer>

class QProcess;

namespace ravix {

// Bounds a notice body in the program `ravix-html-bounds` beside the running executable. Qt's parse of
// HTML takes time that grows with the square of the nesting and memory with the columns a span claims,
// both far beyond what the window may wait for within the source bound (a 64 KiB body of nested inline
// tags takes over 15 s, 30 cells that span 60,000 columns over 20 s and 190 MB), so it runs in a process
// the application can abandon: it ends itself past kChildCpuSeconds of processor time or
// kChildMemoryBytes. Its time is counted in processor time, not on the wall: a body that is bounded on a
// quiet machine is bounded on a loaded one, only later. It is killed past kChildCpuSeconds of processor
// time should its own bound fail, when it has had no processor time for kStalledMs (stopped, or a machine
// that gives it none), and in any case after kDeadlineMs. It runs with an environment of its locale alone and
// confines itself before it reads the body (main.cpp). Either bounded() with the structure
// (TextStructureWriter's form) or failed() with the reason comes once, from the event loop. Destroying the
// object kills a running program.
class HtmlBoundsProcess : public QObject
{
    Q_OBJECT

public:
    static constexpr char kProgramName[] = "ravix-html-bounds";
    static constexpr int kChildCpuSeconds = 4;
    static constexpr qint64 kChildMemoryBytes = 512LL * 1024 * 1024; // beyond what it had at start
    static constexpr int kStalledMs = 10000;
    static constexpr int kDeadlineMs = 120000;
    static constexpr qint64 kMaxAnswerBytes = 16LL * 1024 * 1024;

    // The bytes of the answers kept for bodies bounded before: a body the member opens again (or that two
    // views show) is bounded once.
    static constexpr qint64 kCachedBytes = 16LL * 1024 * 1024;

    explicit HtmlBoundsProcess(QObject* parent = nullptr);
    ~HtmlBoundsProcess() override;

    // Starts bounding `html` (its first HtmlBodyBounds::kMaxSourceChars characters; isSourceCut() says
    // whether there were more). Once per object. A body answered before is answered from the cache; one
    // another object bounds right now gets that object's answer: the program runs once per body.
    void start(const QString& html);
    bool isSourceCut() const { return m_sourceCut; }

    // The program's path: beside the running executable.
    static QString programPath();
    // What it runs with: nothing of the member's session (no bus or keyring address, no display, no
    // home), only the locale Qt expects.
    static QProcessEnvironment environment();
    // How many times the program was started in this process, for tests.
    static int startedPrograms();
    // The processor time in milliseconds a process of this machine has used, user and system; -1 when it
    // cannot be read (the process has gone).
    static qint64 processorTimeMs(qint64 pid);

signals:
    void bounded(const QByteArray& structure);
    void failed(const QString& reason);

private:
    void fail(const QString& reason);
    void answer(const QByteArray& structure);
    void run(const QByteArray& source);
    void checkProgress();

    QPointer<QProcess> m_process;
    QTimer m_deadline;
    QTimer m_progress;   // reads the program's processor time
    qint64 m_cpuMs = 0;  // as last read
    qint64 m_idleMs = 0; // wall time since it last grew
    QByteArray m_answer;
    QByteArray m_key; // of the bounded source
    bool m_sourceCut = false;
    bool m_done = false;
};

} // namespace ravix
