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
// kChildMemoryBytes, and is killed when it has not answered within kDeadlineMs (a machine too busy to
// give it its time). It runs with an environment of its locale alone and confines itself before it
// reads the body (main.cpp). Either bounded() with the structure (TextStructureWriter's form) or failed()
// with the reason comes once, from the event loop. Destroying the object kills a running program.
class HtmlBoundsProcess : public QObject
{
    Q_OBJECT

public:
    static constexpr char kProgramName[] = "ravix-html-bounds";
    static constexpr int kChildCpuSeconds = 4;
    static constexpr qint64 kChildMemoryBytes = 512LL * 1024 * 1024; // beyond what it had at start
    static constexpr int kDeadlineMs = 10000;
    static constexpr qint64 kMaxAnswerBytes = 16LL * 1024 * 1024;

    explicit HtmlBoundsProcess(QObject* parent = nullptr);
    ~HtmlBoundsProcess() override;

    // Starts bounding `html` (its first HtmlBodyBounds::kMaxSourceChars characters; isSourceCut() says
    // whether there were more). Once per object.
    void start(const QString& html);
    bool isSourceCut() const { return m_sourceCut; }

    // The program's path: beside the running executable.
    static QString programPath();
    // What it runs with: nothing of the member's session (no bus or keyring address, no display, no
    // home), only the locale Qt expects.
    static QProcessEnvironment environment();

signals:
    void bounded(const QByteArray& structure);
    void failed(const QString& reason);

private:
    void fail(const QString& reason);

    QPointer<QProcess> m_process;
    QTimer m_deadline;
    QByteArray m_answer;
    bool m_sourceCut = false;
    bool m_done = false;
};

} // namespace ravix
