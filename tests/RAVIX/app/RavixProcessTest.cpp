#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <iostream>

#include <memory>

#include "RAVIX/core/StartUp/SingleInstance.h"
#include "shared/BundleIdentifier.h"
#include "testbed/BinDir.h"
#include "tests/support/ChildWaits.h"
#include "tests/support/ForeignStoreLock.h"
#include "tests/support/MemberFolder.h"
#include "testbed/TiedChild.h"
#include "tools/backend_sim/BackendSim.h"

namespace ravix::test {
namespace {

// The `ravix` executable as a member starts it, offscreen, against the backend simulator (the
// --backend-url and --backend-ca options), with its own runtime and data folders and no VPN service.
class RavixProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(sim.start()) << sim.error().toStdString();
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(),
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile ca(dir.path() + "/backend-ca.pem");
        ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
        ca.write(sim.caCertificate().toPem());
    }

    void TearDown() override
    {
        for (auto& process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(-1);
            }
        }
    }

    QString runtime() const { return dir.path() + "/runtime"; }
    QString dataHome() const { return dir.path() + "/data"; }
    QString store() const { return dataHome() + "/RAVIX/UserInfo.sqlite"; }

    QProcess& start(QStringList arguments = {}, const QString& program = "ravix",
            const QProcessEnvironment& extra = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        for (const char* backend : {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND"})
            environment.remove(backend); // the scene graph as the application chooses it
        environment.insert("XDG_RUNTIME_DIR", runtime());
        environment.insert("XDG_DATA_HOME", dataHome());
        environment.insert("RAVIX_NETD_SOCKET", dir.path() + "/no-netd.socket");
        environment.insert(extra);
        process->setProcessEnvironment(environment);
        if (arguments.isEmpty())
            arguments = {"--backend-url", sim.baseUrl().toString(), "--backend-ca",
                    dir.path() + "/backend-ca.pem"};
        tieToTest(*process);
        process->start(ravix::test::binPath(program), arguments);
        processes.push_back(std::move(process));
        return *processes.back();
    }

    int versionRequests() const
    {
        int n = 0;
        for (const auto& request : sim.requests())
            n += request.path == "/api/v1/config/version/mac" ? 1 : 0;
        return n;
    }

    // The application is up: its window showed the splash, which asked the backend for the version.
    bool runsTo(int requests)
    {
        return QTest::qWaitFor([&] { return versionRequests() >= requests; }, kUnboundedMs);
    }

    // Bounded where an end that does not come is the fault the test reports.
    static bool finishes(QProcess& process, int boundMs = kUnboundedMs)
    {
        return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, boundMs);
    }

    QTemporaryDir dir;
    tools::BackendSim sim;
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(RavixProcessTest, SecondStartShowsTheFirstWindowAndEnds)
{
    QProcess& first = start();
    ASSERT_TRUE(runsTo(1)) << first.readAllStandardError().toStdString();

    QProcess& second = start();
    ASSERT_TRUE(finishes(second));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(versionRequests(), 1); // the second never started an application of its own
    EXPECT_EQ(first.state(), QProcess::Running);
    // Standard error carries the log here also where a journal runs: it is not the journal's stream.
    QByteArray errors;
    EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                errors += first.readAllStandardError();
                return errors.contains("another start asked for the window");
            },
            kUnboundedMs))
            << errors.toStdString();
}

// Two starts 5 ms apart: whichever takes the lock runs; the other may find it not listening yet, or still
// loading its window, and waits for it instead of asking the member whether to end it.
TEST_F(RavixProcessTest, TwoStartsTogetherMakeOneApplication)
{
    QProcess& one = start();
    QThread::msleep(5);
    QProcess& two = start();
    ASSERT_TRUE(QTest::qWaitFor(
            [&] { return one.state() == QProcess::NotRunning || two.state() == QProcess::NotRunning; },
            kUnboundedMs));
    QProcess& ended = one.state() == QProcess::NotRunning ? one : two;
    QProcess& running = &ended == &one ? two : one;
    const QByteArray errors = ended.readAllStandardError();
    EXPECT_EQ(ended.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ended.exitCode(), 0) << errors.toStdString();
    EXPECT_FALSE(errors.contains("does not answer")) << errors.toStdString();
    EXPECT_TRUE(runsTo(1)) << running.readAllStandardError().toStdString();
    EXPECT_EQ(running.state(), QProcess::Running);
    EXPECT_EQ(versionRequests(), 1);
}

// A first start that holds the lock but does not listen yet: the second start asks again until it does,
// gets its answer and ends, instead of asking the member whether to end it.
TEST_F(RavixProcessTest, ASecondStartWaitsForAFirstThatIsStillStarting)
{
    const SingleInstance names(runtime(), QString::fromLatin1(kApplicationBundleIdentifier));
    QLockFile lock(runtime() + "/" + kApplicationBundleIdentifier + ".lock");
    ASSERT_TRUE(lock.tryLock(0));
    QProcess& second = start();
    QTest::qWait(1000);
    QLocalServer first;
    ASSERT_TRUE(first.listen(names.socketPath())) << first.errorString().toStdString();
    ASSERT_TRUE(first.waitForNewConnection(-1));
    QLocalSocket* asked = first.nextPendingConnection();
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked->canReadLine(); }, kUnboundedMs));
    EXPECT_EQ(asked->readLine(), "show\n");
    asked->write("shown\n");
    asked->waitForBytesWritten(-1);

    ASSERT_TRUE(finishes(second));
    const QByteArray errors = second.readAllStandardError();
    EXPECT_EQ(second.exitCode(), 0) << errors.toStdString();
    EXPECT_FALSE(errors.contains("does not answer")) << errors.toStdString();
    EXPECT_EQ(versionRequests(), 0);
}

TEST_F(RavixProcessTest, StartAfterACrashTakesOverTheLock)
{
    QProcess& first = start();
    ASSERT_TRUE(runsTo(1));
    first.kill(); // no clean end: the lock file and the socket stay behind
    ASSERT_TRUE(finishes(first));

    QProcess& again = start();
    ASSERT_TRUE(runsTo(2)) << again.readAllStandardError().toStdString();
    EXPECT_EQ(again.state(), QProcess::Running);
}

TEST_F(RavixProcessTest, DamagedDatabaseIsMovedAsideAndTheApplicationStarts)
{
    QDir().mkpath(QFileInfo(store()).absolutePath());
    QFile damaged(store());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray(8192, '\x5a'));
    damaged.close();

    QProcess& app = start();
    ASSERT_TRUE(runsTo(1)) << app.readAllStandardError().toStdString();
    EXPECT_EQ(app.state(), QProcess::Running);
    const QStringList moved = QDir(QFileInfo(store()).absolutePath()).entryList({"UserInfo.sqlite.broken-*"});
    ASSERT_EQ(moved.size(), 1);
    QFile kept(QFileInfo(store()).absolutePath() + "/" + moved.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray(8192, '\x5a'));
    EXPECT_TRUE(QFileInfo::exists(store()));
}

// A store of the application's schema with a member and settings, written from the side.
void writeStore(const QString& path)
{
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "writer");
    db.setDatabaseName(path);
    ASSERT_TRUE(db.open());
    QSqlQuery query(db);
    for (const char* statement : {
                 "CREATE TABLE Service (connectType TEXT, endDate TEXT, no INTEGER NOT NULL DEFAULT 0, "
                 "payType TEXT, "
                 "publicIP TEXT, serviceEndedYn TEXT, serviceType TEXT, subID TEXT)",
                 "CREATE TABLE Setting (autoLogin INTEGER NOT NULL DEFAULT 0, saveID INTEGER NOT NULL "
                 "DEFAULT 0, "
                 "shortcutConnect TEXT, shortcutDisconnect TEXT)",
                 "CREATE TABLE User (id TEXT, memberType TEXT)",
                 "INSERT INTO Setting VALUES (1, 1, '1', '2')",
                 "INSERT INTO User VALUES ('demo', 'main')",
                 "PRAGMA user_version = 1",
         })
        ASSERT_TRUE(query.exec(statement)) << statement;
}

QString storeRows(const QString& path)
{
    QString rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "reader");
        db.setDatabaseName(path);
        db.open();
        QSqlQuery query(db);
        query.exec("SELECT autoLogin, saveID, shortcutConnect, shortcutDisconnect FROM Setting");
        while (query.next())
            rows += QString("%1 %2 %3 %4;")
                            .arg(query.value(0).toString(), query.value(1).toString(),
                                    query.value(2).toString(), query.value(3).toString());
        query.exec("SELECT id, memberType FROM User");
        while (query.next())
            rows += QString("%1 %2;").arg(query.value(0).toString(), query.value(1).toString());
    }
    QSqlDatabase::removeDatabase("reader");
    return rows;
}

// Another program holds the store locked when the application starts: the application starts all the
// same, and the store is neither moved aside as broken nor written over.
TEST_F(RavixProcessTest, DatabaseLockedAtStartIsKept)
{
    QDir().mkpath(QFileInfo(store()).absolutePath());
    QFile::setPermissions(QFileInfo(store()).absolutePath(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    writeStore(store());
    QSqlDatabase::removeDatabase("writer");
    ASSERT_EQ(storeRows(store()), "1 1 1 2;demo main;");

    QProcess* app = nullptr;
    {
        ForeignStoreLock lock(store());
        ASSERT_TRUE(lock.isHeld());
        app = &start();
        ASSERT_TRUE(runsTo(1)) << app->readAllStandardError().toStdString();
        EXPECT_EQ(app->state(), QProcess::Running);
    }
    ASSERT_EQ(::kill(pid_t(app->processId()), SIGTERM), 0);
    ASSERT_TRUE(finishes(*app));
    EXPECT_EQ(QDir(QFileInfo(store()).absolutePath()).entryList({"UserInfo.sqlite.broken-*"}), QStringList());
    EXPECT_EQ(storeRows(store()), "1 1 1 2;demo main;");
}

// A member whose umask is 000 starts the application for the first time, in a home without the desktop's
// folders: nothing it makes may be written by others (who could replace the store below it), and the
// store is the member's alone to read.
TEST_F(RavixProcessTest, AMembersUmaskOf000LeavesNothingOthersMayWrite)
{
    const QString home = dir.path() + "/home";
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_EQ(::chmod(QFile::encodeName(home).constData(), 0700), 0);
    QProcessEnvironment extra;
    extra.insert("HOME", home);
    extra.insert("XDG_DATA_HOME", home + "/.local/share");
    extra.insert("XDG_CONFIG_HOME", home + "/.config");
    extra.insert("XDG_CACHE_HOME", home + "/.cache");
    const QString store = home + "/.local/share/RAVIX/UserInfo.sqlite";

    const mode_t oldMask = ::umask(0);
    QProcess& app = start({}, "ravix", extra);
    ::umask(oldMask);
    ASSERT_TRUE(runsTo(1)) << app.readAllStandardError().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(store); }, kUnboundedMs));
    ASSERT_EQ(::kill(pid_t(app.processId()), SIGTERM), 0);
    ASSERT_TRUE(finishes(app));

    QStringList made;
    for (QDirIterator it(home, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                 QDirIterator::Subdirectories);
            it.hasNext();) {
        const QString path = it.next();
        made << path.mid(home.size());
        EXPECT_EQ(modeOf(path) & 022, 0) << path.toStdString() << " is writable by others";
    }
    EXPECT_TRUE(made.contains("/.local")) << made.join(' ').toStdString();
    EXPECT_EQ(modeOf(QFileInfo(store).path()), 0700);
    EXPECT_EQ(modeOf(store) & 077, 0);
}

// With no runtime folder set, the one in the temporary folder is where the one-process lock and socket
// would go; another local user may have made it first, or made it open to all. The application starts
// all the same, writes nothing there, and keeps to one process with the lock in the member's cache folder.
TEST_F(RavixProcessTest, ARuntimeFolderThatIsNotTheMembersAloneIsNotUsed)
{
    struct Case
    {
        const char* name;
        MemberFolder planted;
    };
    const Case cases[] = {
            {"SomeoneElses", {0700, false, true}},
            {"SomeoneElsesOpenToAll", {0777, false, true}},
            {"OpenToAll", {0777}},
    };
    const passwd* account = ::getpwuid(::geteuid());
    ASSERT_NE(account, nullptr);
    const QString user = QString::fromLocal8Bit(account->pw_name);
    int started = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.planted.needsRoot() && ::geteuid() != 0)
            continue;
        const QString base = dir.path() + "/" + c.name;
        const QString planted = c.planted.plant(base + "/tmp/runtime-" + user, {});
        QProcessEnvironment extra;
        extra.insert("XDG_RUNTIME_DIR", ""); // none set
        extra.insert("TMPDIR", base + "/tmp");
        extra.insert("XDG_CACHE_HOME", base + "/cache");

        QProcess& first = start({}, "ravix", extra);
        ASSERT_TRUE(runsTo(++started)) << first.readAllStandardError().toStdString();
        EXPECT_TRUE(QFileInfo::exists(
                base + "/cache/RAVIX/" + QString::fromLatin1(kApplicationBundleIdentifier) + ".lock"));
        QProcess& second = start({}, "ravix", extra);
        ASSERT_TRUE(finishes(second));
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
        EXPECT_EQ(versionRequests(), started) << "the second start showed the first one's window";
        EXPECT_EQ(QDir(planted).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                QStringList());
        ASSERT_EQ(::kill(pid_t(first.processId()), SIGTERM), 0);
        ASSERT_TRUE(finishes(first));
    }
}

// The desktop's logout (SIGTERM) and Ctrl+C end the application as Exit does: a normal end, with the
// one-process lock given back so that the next start runs at once.
TEST_F(RavixProcessTest, TermAndInterruptEndTheApplicationCleanly)
{
    int started = 0;
    for (const int signal : {SIGTERM, SIGINT}) {
        QProcess& app = start();
        ASSERT_TRUE(runsTo(++started)) << app.readAllStandardError().toStdString();
        ASSERT_EQ(::kill(pid_t(app.processId()), signal), 0);
        ASSERT_TRUE(finishes(app, kChildEventBoundMs)) << "signal " << signal;
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << "signal " << signal;
        EXPECT_EQ(app.exitCode(), 0) << "signal " << signal << ": "
                                     << app.readAllStandardError().toStdString();
    }
    EXPECT_EQ(QDir(runtime()).entryList({"*.lock"}, QDir::Files), QStringList()) << "the lock is given back";
}

// An application whose event loop is held by a layout that does not end: a second start, unanswered,
// asks the member whether to end it (and waits for the answer); ending it (SIGTERM, as the second start
// does when the member says so) ends it within its quit grace, and the next start runs.
TEST_F(RavixProcessTest, AFrozenApplicationIsEndedBySIGTERMAndASecondStartOffersIt)
{
    const QStringList backend{"--backend-url", sim.baseUrl().toString(), "--backend-ca",
            dir.path() + "/backend-ca.pem"};
    QProcess& frozen = start(backend, "ravix_frozen_child");
    ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return frozen.readAllStandardOutput().contains("frozen=1")
                        || frozen.state() == QProcess::NotRunning;
            },
            kUnboundedMs));
    ASSERT_EQ(frozen.state(), QProcess::Running) << frozen.readAllStandardError().toStdString();

    QProcess& second = start(backend);
    QByteArray secondErrors;
    ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                secondErrors += second.readAllStandardError();
                return secondErrors.contains("the member is asked whether to end it")
                        || second.state() == QProcess::NotRunning;
            },
            kUnboundedMs))
            << secondErrors.toStdString();
    QTest::qWait(500);
    EXPECT_EQ(second.state(), QProcess::Running) << "the second start waits for the member's answer";
    second.kill();
    second.waitForFinished(-1);

    QElapsedTimer timer;
    timer.start();
    SingleInstance holder(runtime(), QString::fromLatin1(kApplicationBundleIdentifier));
    EXPECT_TRUE(holder.endRunning(ravix::test::binPath("ravix_frozen_child")));
    ASSERT_TRUE(finishes(frozen, kChildEventBoundMs)) << "SIGTERM did not end the frozen application";
    std::cout << "ended " << timer.elapsed() << " ms after SIGTERM\n";
    EXPECT_EQ(frozen.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(frozen.exitCode(), 128 + SIGTERM);
    EXPECT_TRUE(frozen.readAllStandardError().contains("RAVIX did not end within 4 s of the signal to quit"));

    QProcess& next = start(backend); // the frozen one asked for the version, the second start did not
    EXPECT_TRUE(runsTo(2)) << next.readAllStandardError().toStdString();
}

TEST_F(RavixProcessTest, RefusesABackendThatIsNotHttps)
{
    QProcess& app = start({"--backend-url", "http://127.0.0.1:1"});
    ASSERT_TRUE(finishes(app));
    EXPECT_EQ(app.exitCode(), 2);
    EXPECT_TRUE(app.readAllStandardError().contains("--backend-url"));
    // The certificate file is checked at once, though its certificates are decoded after the first frame.
    struct Case
    {
        const char* name;
        QByteArray content; // empty: no file
    };
    for (const Case& c : {Case{"missing", {}}, Case{"no block", "just text\n"},
                 Case{"not base64", "-----BEGIN CERTIFICATE-----\n@@@@\n-----END CERTIFICATE-----\n"},
                 Case{"unterminated", "-----BEGIN CERTIFICATE-----\nMIIB\n"},
                 Case{"key only", "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n"}}) {
        const QString path = dir.path() + "/" + c.name + ".pem";
        if (!c.content.isEmpty()) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << c.name;
            file.write(c.content);
        }
        QProcess& bad = start({"--backend-ca", path});
        ASSERT_TRUE(finishes(bad)) << c.name;
        EXPECT_EQ(bad.exitCode(), 2) << c.name;
        EXPECT_TRUE(bad.readAllStandardError().contains("--backend-ca")) << c.name;
    }
}

// Qt WebEngine (31 libraries) is loaded with the first web view, not at start: the application as `ravix`
// runs it (its start-up code, its window) has none of it in its address space on the login screen and
// has it once the receipt popup's web view exists.
TEST_F(RavixProcessTest, WebEngineIsLoadedWithTheFirstWebViewOnly)
{
    QProcessEnvironment extra;
    extra.insert("QTWEBENGINE_DISABLE_SANDBOX", "1"); // root in CI
    extra.insert("RAVIX_TEST_WEB_PAGE",
            "http://127.0.0.1:9/receipt"); // refused; the view exists all the same
    QProcess& app =
            start({"--backend-url", sim.baseUrl().toString(), "--backend-ca", dir.path() + "/backend-ca.pem"},
                    "ravix_web_load_child", extra);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.state() == QProcess::NotRunning; }, kUnboundedMs))
            << app.readAllStandardError().toStdString();
    const QByteArray out = app.readAllStandardOutput();
    EXPECT_EQ(app.exitCode(), 0) << app.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains("before=0\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("after=1\n")) << out.toStdString();
}

// What the splash does not show waits for the window's first frame and comes once it is out: the splash's
// version request, so that as a member starts it (no --backend-ca, whose certificates need the TLS backend
// at once) the TLS backend is loaded only after that frame; the keyring's questions (its library); the
// kit's font faces (the splash shows no text); and the tray with its menu. The simulator's certificate is
// not trusted here, so the request fails after the handshake; only the order is looked at.
TEST_F(RavixProcessTest, TlsKeyringFontsAndTrayComeAfterTheFirstFrame)
{
    QProcess& app = start({"--backend-url", sim.baseUrl().toString()}, "ravix_tls_load_child");
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.state() == QProcess::NotRunning; }, kUnboundedMs))
            << app.readAllStandardError().toStdString();
    const QByteArray out = app.readAllStandardOutput();
    EXPECT_EQ(app.exitCode(), 0) << app.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains("first-frame=0\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("keyring-first-frame=0\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("fonts-first-frame=0\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("tray-at-start=0\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("later=1\n")) << out.toStdString();
}

// An X server of the test's own (Xvfb, on a display it picks); it ends with the object.
class OwnXServer
{
public:
    OwnXServer()
    {
        // -displayfd 1: the server takes a free display and writes its number on its standard output.
        m_server.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        if (!m_server.waitForStarted(-1))
            return;
        while (!m_server.canReadLine() && m_server.waitForReadyRead(-1)) {}
        const QByteArray number = m_server.readLine().trimmed();
        if (!number.isEmpty())
            m_display = ":" + QString::fromLatin1(number);
    }
    ~OwnXServer()
    {
        m_server.terminate();
        if (!m_server.waitForFinished(5000))
            m_server.kill();
        m_server.waitForFinished(-1);
    }
    const QString& display() const { return m_display; }

private:
    QProcess m_server;
    QString m_display;
};

// On an X server that offers no OpenGL on a GPU (Xvfb has no DRI), the window draws with Qt Quick's
// software renderer and Mesa's OpenGL driver (with LLVM) is never loaded; a member's QSG_RHI_BACKEND still
// has the window drawn with OpenGL.
TEST_F(RavixProcessTest, DrawsInSoftwareWhereTheXServerHasNoGpu)
{
    OwnXServer x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    struct Case
    {
        const char* name;
        const char* rhiBackend; // nullptr: not set
        QByteArray expected;
    };
    for (const Case& c : {Case{"chosen", nullptr, "software=1\ngl-driver=0\n"},
                 Case{"member's OpenGL", "opengl", "software=0\ngl-driver=1\n"}}) {
        QProcessEnvironment extra;
        extra.insert("QT_QPA_PLATFORM", "xcb");
        extra.insert("DISPLAY", x.display());
        if (c.rhiBackend)
            extra.insert("QSG_RHI_BACKEND", c.rhiBackend);
        QProcess& app = start(
                {"--backend-url", sim.baseUrl().toString(), "--backend-ca", dir.path() + "/backend-ca.pem"},
                "ravix_drawing_child", extra);
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.state() == QProcess::NotRunning; }, kUnboundedMs))
                << c.name;
        const QByteArray err = app.readAllStandardError();
        EXPECT_EQ(app.exitCode(), 0) << c.name << ": " << err.toStdString();
        const QByteArray out = app.readAllStandardOutput();
        EXPECT_TRUE(out.contains(c.expected)) << c.name << ": " << out.toStdString();
        // The OpenGL the software path keeps away is no fault: said once, as information, in our log.
        for (const QByteArray& line : err.split('\n')) {
            if (line.contains("OpenGL context"))
                EXPECT_TRUE(line.contains(" Qt/default info: ")) << c.name << ": " << line.toStdString();
        }
    }
}

} // namespace
} // namespace ravix::test
