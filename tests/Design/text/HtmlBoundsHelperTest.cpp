#include "Design/text/bounds/HtmlBodyBounds.h"
#include "Design/text/bounds/HtmlBoundsProcess.h"
#include "Design/text/bounds/TextStructureStream.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>

#include <sys/socket.h>
#include <unistd.h>

// ravix-html-bounds as the application runs it: every ordinary construct of a notice comes back to be
// shown, and the program parses only once confined.

namespace ravix::test {
namespace {

struct Outcome
{
    bool bounded = false;
    QString reason;     // when it failed
    QString plainText;  // of the bounded body, read back as the view reads it
    bool isCut = false; // the body is not whole
    int images = 0;
    QStringList fixedPitch; // texts of its fragments in a fixed-pitch font
};

Outcome bound(const QString& html)
{
    HtmlBoundsProcess process;
    Outcome outcome;
    bool done = false;
    QObject::connect(&process, &HtmlBoundsProcess::bounded, [&](const QByteArray& structure) {
        done = true;
        QTextDocument document;
        BoundedDocumentBuilder builder(document);
        outcome.bounded = readTextStructure(structure, builder, outcome.isCut);
        outcome.plainText = document.toPlainText();
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().fontFamilies().toStringList().contains("monospace"))
                    outcome.fixedPitch << it.fragment().text();
        outcome.isCut = outcome.isCut || process.isSourceCut();
        for (const QList<int>& places : builder.images())
            outcome.images += int(places.size());
    });
    QObject::connect(&process, &HtmlBoundsProcess::failed, [&](const QString& reason) {
        done = true;
        outcome.reason = reason;
    });
    process.start(html);
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, HtmlBoundsProcess::kDeadlineMs + 2000));
    return outcome;
}

// What a backend writes in a notice, each construct on its own and in both languages: shown whole, with
// its words, fixed-pitch text in a fixed-pitch font (such text once ended the program).
TEST(HtmlBoundsHelperTest, OrdinaryBodiesAreShownWhole)
{
    struct Body
    {
        const char* name;
        const char* html;
        QStringList words;
        int images = 0;
        QStringList fixedPitch = {};
    };
    // clang-format off
    const Body bodies[] = {
        {"Preformatted", "<pre>ravix --version\n    1.0 (build 7)</pre>", {"ravix --version", "    1.0 (build 7)"}, 0,
            {"ravix --version", "    1.0 (build 7)"}},
        {"PreformattedKorean", "<p>점검 안내</p><pre>점검 시간: 02:00 ~ 04:00\n대상: 고정 IP 서비스</pre>",
            {"점검 안내", "점검 시간: 02:00 ~ 04:00", "대상: 고정 IP 서비스"}, 0, {"대상: 고정 IP 서비스"}},
        {"Code", "<p>Run <code>ravix --help</code> for the options.</p>", {"Run ravix --help for the options."}, 0,
            {"ravix --help"}},
        {"TeletypeKeyboardSample", "<p>Press <kbd>Ctrl</kbd>+<kbd>C</kbd>, type <tt>yes</tt>, see <samp>done</samp>.</p>",
            {"Press Ctrl+C, type yes, see done."}, 0, {"Ctrl", "C", "yes", "done"}},
        {"Quote", "<blockquote>Quoted words</blockquote><q>inline</q>", {"Quoted words", "inline"}},
        {"Lists", "<ul><li>first</li><li>second</li></ul><ol><li>one</li><li>두 번째</li></ol><dl><dt>term</dt><dd>meaning</dd></dl>",
            {"first", "second", "one", "두 번째", "term", "meaning"}},
        {"Table", "<table border=1 cellpadding=4><tr><th>지역</th><th>Time</th></tr><tr><td>Seoul</td><td>02:00</td></tr></table>",
            {"지역", "Time", "Seoul", "02:00"}},
        {"Headings", "<h1>Title</h1><h2>서비스</h2><h6>small</h6>", {"Title", "서비스", "small"}},
        {"Entities", "<p>&lt;tag&gt; &amp; &quot;q&quot; &copy; &#44032; &#x1F600; &nbsp;x</p>",
            {QString::fromUtf8("<tag> & \"q\" © 가 😀")}},
        {"Fonts", "<p><font color=red size=+1 face=\"Noto Sans\">red</font> <span style=\"font-family:monospace\">mono</span> "
                  "<b>bold</b> <i>italic</i> <u>under</u> <s>struck</s> <sub>low</sub><sup>high</sup> <small>s</small> <big>b</big></p>",
            {"red mono bold italic under struck lowhigh s b"}},
        {"Images", "<p>Before <img src=\"https://ravix.example/a.png\" width=20 height=20> after</p>", {"Before", "after"}, 1},
        {"Links", "<p><a href=\"https://ravix.example/notice\">Read more</a> · <a href=\"mailto:help@ravix.example\">메일</a></p>",
            {"Read more", "메일"}},
        {"Breaks", "<p>one<br>two</p><hr><p>three</p><div>four</div>", {"one", "two", "three", "four"}},
    };
    // clang-format on
    for (const Body& body : bodies) {
        SCOPED_TRACE(body.name);
        const Outcome outcome = bound(QString::fromUtf8(body.html));
        ASSERT_TRUE(outcome.bounded) << outcome.reason.toStdString();
        EXPECT_FALSE(outcome.isCut);
        for (const QString& word : body.words)
            EXPECT_TRUE(outcome.plainText.contains(word))
                    << word.toStdString() << " in " << outcome.plainText.toStdString();
        EXPECT_EQ(outcome.images, body.images);
        for (const QString& text : body.fixedPitch)
            EXPECT_TRUE(std::any_of(outcome.fixedPitch.begin(), outcome.fixedPitch.end(),
                    [&](const QString& fragment) { return fragment.contains(text); }))
                    << text.toStdString() << " in a fixed-pitch font";
    }
}

// A body is bounded once: two objects that start it together and one that starts it later share one run
// of the program and its answer; another body runs it again.
TEST(HtmlBoundsHelperTest, RunsOncePerBody)
{
    const QString body = "<p>Once per body, <b>shared</b>.</p>";
    const int before = HtmlBoundsProcess::startedPrograms();
    HtmlBoundsProcess first;
    HtmlBoundsProcess second;
    QSignalSpy firstAnswer(&first, &HtmlBoundsProcess::bounded);
    QSignalSpy secondAnswer(&second, &HtmlBoundsProcess::bounded);
    first.start(body);
    second.start(body);
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstAnswer.size() == 1 && secondAnswer.size() == 1; }, 10000));
    EXPECT_EQ(secondAnswer.at(0).at(0), firstAnswer.at(0).at(0));
    EXPECT_EQ(HtmlBoundsProcess::startedPrograms(), before + 1);

    HtmlBoundsProcess later;
    QSignalSpy laterAnswer(&later, &HtmlBoundsProcess::bounded);
    later.start(body);
    ASSERT_TRUE(laterAnswer.wait(10000));
    EXPECT_EQ(laterAnswer.at(0).at(0), firstAnswer.at(0).at(0));
    EXPECT_EQ(HtmlBoundsProcess::startedPrograms(), before + 1);

    const Outcome other = bound(body + "<p>and one more</p>");
    EXPECT_TRUE(other.bounded);
    EXPECT_EQ(HtmlBoundsProcess::startedPrograms(), before + 2);
}

QString statusField(const QString& statusPath, const char* name)
{
    QFile status(statusPath);
    if (!status.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(QByteArray(name) + ':'))
            return QString::fromLatin1(line.mid(qstrlen(name) + 1).trimmed());
    return {};
}

// The status files of every task (thread) of the process.
QStringList taskStatusPaths(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    QStringList paths;
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        paths << tasks.filePath(task + "/status");
    return paths;
}

// Started as the application starts it, with a socket of this process's open and not closed on exec: by
// the time it waits for its input every thread of it runs under its filter, without new privileges, with
// the locale alone for environment and no socket; it has written no file (Qt's fallback for a runtime
// folder is below TMPDIR, which it is given here to show it).
TEST(HtmlBoundsHelperTest, WaitsForItsInputConfined)
{
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    QProcess helper;
    helper.setProgram(HtmlBoundsProcess::programPath());
    QProcessEnvironment environment = HtmlBoundsProcess::environment();
    environment.insert("TMPDIR", temporary.path());
    helper.setProcessEnvironment(environment);
    helper.start();
    ASSERT_TRUE(helper.waitForStarted(-1));
    const qint64 pid = helper.processId();
    // Confined, and its memory watch running: two threads at least.
    EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const QStringList tasks = taskStatusPaths(pid);
                return tasks.size() >= 2 && std::all_of(tasks.begin(), tasks.end(), [](const QString& task) {
                    return statusField(task, "Seccomp") == "2";
                });
            },
            120000)); // a loaded machine may take long to start it; a hang ends at the test's timeout
    const QStringList tasks = taskStatusPaths(pid);
    EXPECT_GE(tasks.size(), 2);
    for (const QString& task : tasks) {
        EXPECT_EQ(statusField(task, "Seccomp"), "2") << task.toStdString();
        EXPECT_EQ(statusField(task, "NoNewPrivs"), "1") << task.toStdString();
    }
    EXPECT_EQ(QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());

    QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
    ASSERT_TRUE(environ.open(QIODevice::ReadOnly));
    EXPECT_EQ(environ.readAll(),
            QByteArray("LC_ALL=C.UTF-8\0TMPDIR=", 22) + QFile::encodeName(temporary.path())
                    + QByteArray(1, '\0'));
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& entry : descriptors.entryList(QDir::NoDotAndDotDot | QDir::AllEntries))
        EXPECT_FALSE(QFile::symLinkTarget(descriptors.filePath(entry)).contains("socket:"))
                << "descriptor " << entry.toStdString();
    ::close(pair[0]);
    ::close(pair[1]);

    helper.write("<pre>x</pre>");
    helper.closeWriteChannel();
    ASSERT_TRUE(helper.waitForFinished(-1));
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(helper.exitCode(), 0);
    EXPECT_FALSE(helper.readAllStandardOutput().isEmpty());
}

// Each call a hostile body might make the parser reach, made once the filter is in place, from the main
// thread or from a thread that ran before it: those that reach beyond the process end it (SIGSYS); opening
// any file, to read or to write, is refused (EACCES) and the body is still answered.
TEST(HtmlBoundsHelperTest, AForbiddenCallEndsIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString secret = dir.filePath("secret");
    {
        QFile file(secret);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("member's file");
    }
    struct Case
    {
        const char* call;
        std::optional<int> refusedWith; // else killed
        QString path;
        bool earlyThread = false; // made from a thread that started before the program confined itself
    };
    // clang-format off
    const Case cases[] = {
        {"socket-unix",             {}, {}},
        {"socket-inet",             {}, {}},
        {"socket-netlink",          {}, {}},
        {"fork",                    {}, {}},
        {"execve",                  {}, {}},
        {"unshare",                 {}, {}},
        {"thread-in-new-namespace", {}, {}},
        {"kill-parent",             {}, {}},
        {"ptrace",                  {}, {}},
        {"open-write",              EACCES, dir.filePath("written")},
        {"open-read",               EACCES, secret},
        {"socket-inet",             {}, {}, true},
        {"execve",                  {}, {}, true},
        {"open-write",              EACCES, dir.filePath("written"), true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + (c.earlyThread ? " from an early thread" : ""));
        QProcessEnvironment environment = HtmlBoundsProcess::environment();
        environment.insert("LD_PRELOAD", QStringLiteral(RAVIX_FORBIDDEN_CALL_PRELOAD));
        environment.insert("ASAN_OPTIONS", "verify_asan_link_order=0");
        environment.insert("RAVIX_FORBIDDEN_CALL", c.call);
        environment.insert("RAVIX_FORBIDDEN_CALL_PATH", c.path);
        if (c.earlyThread)
            environment.insert("RAVIX_FORBIDDEN_CALL_THREAD", "1");
        QProcess helper;
        helper.setProcessEnvironment(environment);
        helper.start(HtmlBoundsProcess::programPath(), {});
        ASSERT_TRUE(helper.waitForStarted(-1));
        helper.write("<p>x</p>");
        helper.closeWriteChannel();
        ASSERT_TRUE(helper.waitForFinished(-1));
        const QByteArray errors = helper.readAllStandardError();
        if (!c.refusedWith) {
            EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit) << errors.toStdString();
            EXPECT_EQ(helper.exitCode(), SIGSYS);
            continue;
        }
        EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(helper.exitCode(), 0) << errors.toStdString();
        EXPECT_TRUE(errors.contains("forbidden call: -1 " + QByteArray::number(*c.refusedWith)))
                << errors.toStdString();
        EXPECT_FALSE(helper.readAllStandardOutput().isEmpty());
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("written")));
}

} // namespace
} // namespace ravix::test
