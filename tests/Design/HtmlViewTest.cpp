#include "KitFixture.h"

#include "Design/tokens/FontTokens.h"
#include "Design/text/HtmlTextView.h"
#include "Design/images/KitNetwork.h"
#include "Design/images/ImageDecoder.h"
#include "Design/images/RemoteImage.h"
#include "Design/web_views/WebProxy.h"
#include "Design/text/bounds/HtmlBodyBounds.h"
#include "Design/text/bounds/HtmlBoundsProcess.h"

#include "tests/support/Eventually.h"
#include "tests/support/LoopProbe.h"
#include "testbed/BinDir.h"
#include "tools/backend_sim/HttpsServer.h"
#include "tools/backend_sim/SelfSignedCertificate.h"

#include <QBuffer>
#include <QDir>
#include <QDesktopServices>
#include <QNetworkInterface>
#include <QPainter>
#include <QProcess>
#include <QQuickPaintedItem>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// The notice renderer and the image views against a real HTTPS server on 127.0.0.1 (its certificate made
// at run time and trusted by this process only).

namespace ravix::test {
namespace {

QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

constexpr qint64 mebibyte = 1024 * 1024;

// `size` bytes of image data, streamed as the client reads; announced by Content-Length or, with
// `announced` false, ended only by closing the connection.
tools::Answer hugeImage(qint64 size, bool announced)
{
    tools::Answer answer{200, {{"Content-Type", "image/png"}}, {}, {}, false};
    answer.fill = {0, size, 'x'};
    answer.closeAfter = !announced;
    return answer;
}

// Answers what `answers` holds for each path and logs every path asked for. One per process: OpenSSL
// finds a trusted certificate by its subject, which every certificate made this way shares.
class ImageServer
{
public:
    ImageServer()
    {
        auto made = tools::SelfSignedCertificate::make(QHostAddress::LocalHost, nullptr, {"images.test"});
        if (!made)
            return;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificate(made->certificate);
        QSslConfiguration::setDefaultConfiguration(config);
        m_server = std::make_unique<tools::HttpsServer>(made->certificate, made->key,
                [this](const tools::LoggedRequest& request) {
                    log << request.path;
                    if (onRequest)
                        onRequest(request.path);
                    cookies << request.header("Cookie").value_or(QByteArray());
                    hosts << request.header("Host").value_or(QByteArray());
                    const auto it = answers.find(request.path);
                    return it != answers.end() ? it->second : tools::Answer{404, {}, "missing", {}, false};
                });
        m_server->listen(QHostAddress::LocalHost, 0);
        // Stands for an image host on the internet.
        KitNetworkAccessManager::allowForTesting(QHostAddress::LocalHost, m_server->serverPort());
    }

    bool isListening() const { return m_server && m_server->isListening(); }
    QString url(const char* path, const QString& host = QStringLiteral("127.0.0.1")) const
    {
        return QStringLiteral("https://%1:%2%3")
                .arg(host)
                .arg(m_server->serverPort())
                .arg(QLatin1String(path));
    }
    quint16 port() const { return m_server->serverPort(); }

    std::map<QByteArray, tools::Answer> answers;
    QList<QByteArray> log;
    QList<QByteArray> cookies; // each request's Cookie field, empty without one
    QList<QByteArray> hosts;   // each request's Host field
    std::function<void(const QByteArray& path)> onRequest;

private:
    std::unique_ptr<tools::HttpsServer> m_server;
};

class HtmlViewTest : public KitFixture
{
protected:
    static void SetUpTestSuite()
    {
        KitFixture::SetUpTestSuite();
        static ImageServer shared;
        sharedServer = &shared;
    }

    void SetUp() override
    {
        ASSERT_TRUE(server.isListening());
        server.answers.clear();
        server.log.clear();
        server.cookies.clear();
        server.hosts.clear();
        server.onRequest = nullptr;
        KitNetworkAccessManager::install(quick.engine());
        server.answers["/wide.png"] = {200, {{"Content-Type", "image/png"}}, png(400, 100), {}, false};
    }

    void serveHugeImage() { server.answers["/huge.png"] = hugeImage(50 * mebibyte, true); }

    // A viewer 200 wide of `html` with regular13 (line height 22) and vertical margins of 10, once its body
    // is built.
    QQuickItem* viewer(const QString& html)
    {
        QQuickItem* item = startViewer(html);
        EXPECT_TRUE(item && ready(item));
        return item;
    }

    // The same, at once: the body is bounded in another process meanwhile.
    QQuickItem* startViewer(const QString& html)
    {
        return make("HTMLContentViewer { width: 200; margin: 0; marginVertical: 10; color: \"#333333\" }",
                {{"htmlStr", html}, {"font", QVariant::fromValue(FontTokens::regular13())}});
    }

    static bool ready(QQuickItem* viewer)
    {
        return QTest::qWaitFor([viewer] { return viewer->property("isReady").toBool(); },
                HtmlBoundsProcess::kDeadlineMs + 5000);
    }

    static qreal height(QQuickItem* viewer) { return viewer->property("contentHeight").toReal(); }

    QString plainText(QQuickItem* viewer)
    {
        QString text;
        QMetaObject::invokeMethod(part(viewer, "htmlView"), "plainText", Q_RETURN_ARG(QString, text));
        return text;
    }

    static inline ImageServer* sharedServer = nullptr;
    ImageServer& server = *sharedServer;
};

// Takes the javascript: links a page might have made the application open.
class LinkCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }
};

} // namespace

TEST_F(HtmlViewTest, HeightFollowsTheLaidOutContent)
{
    QQuickItem* one = viewer("Hello there");
    QQuickItem* two = viewer("Hello<br>again");
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(height(one), 22 + 20);
    EXPECT_EQ(height(two), 2 * 22 + 20);
    EXPECT_EQ(one->implicitHeight(), height(one));

    QSignalSpy measured(one, SIGNAL(heightMeasured(qreal)));
    one->setWidth(60); // narrower: the words wrap, laid out again on another thread
    ASSERT_TRUE(measured.wait(10000));
    EXPECT_EQ(measured.count(), 1); // one report, a turn of the loop later
    EXPECT_EQ(measured.last().at(0).toReal(), height(one));

    QQuickItem* longWord = viewer(QString(80, QLatin1Char('W'))); // an unbroken word breaks anywhere
    ASSERT_NE(longWord, nullptr);
    EXPECT_GT(height(longWord), 2 * 22 + 20);
}

TEST_F(HtmlViewTest, HttpsImagesArriveScaledToTheWidthAndTheHeightGrows)
{
    QQuickItem* item = viewer("<img src=\"" + server.url("/wide.png") + "\">");
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(ravix::test::eventually(
            [&] { return part(item, "htmlView")->property("pendingImages").toInt(); }, 0))
            << "the image never arrived";
    EXPECT_NEAR(height(item), 50 + 20, 2.0); // 400 × 100 shown 200 × 50
    EXPECT_EQ(server.log, QList<QByteArray>{"/wide.png"});
}

// A notice with preformatted text and code, in Korean and in English, in a window: built whole, every
// line in place, and drawn to <build>/artifacts/notice-bodies/preformatted-<language>.png for people to
// look at (once such a body was never shown).
TEST_F(HtmlViewTest, PreformattedBodiesAreShownWholeInBothLanguages)
{
    struct Body
    {
        const char* language;
        QString html;
        QStringList lines;
    };
    const Body bodies[] = {
            {"ko",
                    QString::fromUtf8(
                            "<p><b>점검 안내</b></p><p>아래 명령으로 버전을 확인해 주세요.</p>"
                            "<pre>$ ravix --version\n  RAVIX 1.0 (빌드 7)\n\n점검 시간: 02:00 ~ 04:00</pre>"
                            "<p>문의: <code>help@ravix.example</code></p>"),
                    {QString::fromUtf8("점검 안내"), "$ ravix --version",
                            QString::fromUtf8("  RAVIX 1.0 (빌드 7)"),
                            QString::fromUtf8("점검 시간: 02:00 ~ 04:00"), "help@ravix.example"}},
            {"en",
                    "<p><b>Maintenance</b></p><p>Check your version with the command below.</p>"
                    "<pre>$ ravix --version\n  RAVIX 1.0 (build 7)\n\nWindow: 02:00 to 04:00</pre>"
                    "<p>Questions: <code>help@ravix.example</code></p>",
                    {"Maintenance", "$ ravix --version", "  RAVIX 1.0 (build 7)", "Window: 02:00 to 04:00",
                            "help@ravix.example"}},
    };
    const QDir out(QStringLiteral(RAVIX_NOTICE_BODIES_DIR));
    ASSERT_TRUE(out.mkpath("."));
    for (const Body& body : bodies) {
        SCOPED_TRACE(body.language);
        QQuickItem* page = make("Rectangle { width: 360; height: 280; color: \"white\" }");
        QQuickItem* viewer =
                make("HTMLContentViewer { x: 12; y: 12; width: 336; margin: 0; color: \"#333333\" }",
                        {{"htmlStr", body.html}, {"font", QVariant::fromValue(FontTokens::regular13())}});
        ASSERT_TRUE(viewer && ready(viewer));
        EXPECT_FALSE(viewer->property("isFailed").toBool());
        EXPECT_FALSE(viewer->property("isCut").toBool());
        const QString text = plainText(viewer);
        for (const QString& line : body.lines)
            EXPECT_TRUE(text.contains(line)) << line.toStdString() << " in " << text.toStdString();
        EXPECT_GE(height(viewer), 6 * 22) << "every line laid out";
        quick.window().resize(360, 280);
        quick.settle();
        const QImage image = quick.window().grabWindow();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(out.filePath(QStringLiteral("preformatted-%1.png").arg(body.language))));
        delete viewer;
        delete page;
    }
}

// Notices with text, then an image that arrives late, then text, in Korean and in English: the text
// before the image stays where it was drawn before the image came (Qt's line breaking once gave its line
// the image's height and sank the text to the middle of it), the image goes under it and the text after
// under the image; a small image stays beside its words. Drawn to
// <build>/artifacts/notice-bodies/image-after-text-<language>.png for people to look at.
TEST_F(HtmlViewTest, AnImageThatArrivesLeavesTheTextBeforeItInPlace)
{
    using namespace std::chrono_literals;
    server.answers["/late.png"] = {200, {{"Content-Type", "image/png"}}, png(300, 150), 500ms, false};
    server.answers["/icon.png"] = {200, {{"Content-Type", "image/png"}}, png(16, 16), 500ms, false};
    const QString late = "<img src=\"" + server.url("/late.png") + "\">";
    const QString icon = "<img src=\"" + server.url("/icon.png") + "\">";
    struct Body
    {
        const char* name;
        QString html;
        QString before;
        QString after;
        bool besideItsWords; // the image fits on the line of the text before it
    };
    const Body bodies[] = {
            {"en",
                    "<p><b>Maintenance</b></p><p>Read this first, then look at the picture " + late
                            + " and at the words after it.</p>",
                    "Read this first", "and at the words", false},
            {"ko",
                    QString::fromUtf8("<p><b>점검 안내</b></p><p>아래 그림을 먼저 확인해 주세요. ") + late
                            + QString::fromUtf8(" 그림 뒤의 안내도 읽어 주세요.</p>"),
                    QString::fromUtf8("아래 그림을"), QString::fromUtf8("그림 뒤의"), false},
            {"paragraphs", "<p>Before the picture</p>" + late + "<p>After the picture</p>",
                    "Before the picture", "After the picture", false},
            {"wrapped text",
                    "<p>" + QString("Words that fill more than one line of the body. ").repeated(3) + late
                            + "after</p>",
                    "Words that fill", "after", false},
            {"icon", "<p>Press " + icon + " to refresh</p>", "Press", "to refresh", true},
    };
    const QDir out(QStringLiteral(RAVIX_NOTICE_BODIES_DIR));
    ASSERT_TRUE(out.mkpath("."));
    for (const Body& body : bodies) {
        SCOPED_TRACE(body.name);
        QQuickItem* page = make("Rectangle { width: 360; height: 360; color: \"white\" }");
        QQuickItem* viewer =
                make("HTMLContentViewer { x: 12; y: 12; width: 336; margin: 0; color: \"#333333\" }",
                        {{"htmlStr", body.html}, {"font", QVariant::fromValue(FontTokens::regular13())}});
        ASSERT_TRUE(viewer && ready(viewer));
        auto* view = qobject_cast<HtmlTextView*>(part(viewer, "htmlView"));
        ASSERT_NE(view, nullptr);
        ASSERT_GT(view->pendingImages(), 0) << "the image came before the text was measured";
        const QRectF before = view->textRect(body.before);
        ASSERT_FALSE(before.isNull());
        ASSERT_TRUE(ravix::test::eventually([&] { return view->pendingImages(); }, 0))
                << "the image never arrived";
        const QRectF arrived = view->textRect(body.before);
        const QRectF after = view->textRect(body.after);
        if (body.besideItsWords) {
            EXPECT_EQ(after.top(), arrived.top()) << "a small image broke the line";
        } else {
            EXPECT_EQ(arrived, before) << "the text before the image moved";
            // The text after it stands on the image's line, at its foot.
            EXPECT_GE(after.bottom(), arrived.bottom() + 150) << "the image is not between the texts";
        }
        EXPECT_TRUE(plainText(viewer).contains(body.after));
        if (body.name == std::string("en") || body.name == std::string("ko")) {
            quick.window().resize(360, 360);
            quick.settle();
            const QImage image = quick.window().grabWindow();
            ASSERT_FALSE(image.isNull());
            EXPECT_TRUE(image.save(out.filePath(QStringLiteral("image-after-text-%1.png").arg(body.name))));
        }
        delete viewer;
        delete page;
    }
}

// An image host that sets a cookie never gets it back, from the same view or the next.
TEST_F(HtmlViewTest, ImageHostsGetNoCookies)
{
    server.answers["/cookie.png"] = {200,
            {{"Content-Type", "image/png"}, {"Set-Cookie", "tracker=1; Path=/; Max-Age=3600; Secure"}},
            png(20, 20), {}, false};
    server.answers["/after.png"] = {200, {{"Content-Type", "image/png"}}, png(20, 20), {}, false};
    for (const char* path : {"/cookie.png", "/after.png"}) {
        QQuickItem* item = viewer("<img src=\"" + server.url(path) + "\">");
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(ravix::test::eventually(
                [&] { return part(item, "htmlView")->property("pendingImages").toInt(); }, 0))
                << path << " never arrived";
    }
    EXPECT_EQ(server.log, (QList<QByteArray>{"/cookie.png", "/after.png"}));
    EXPECT_EQ(server.cookies, (QList<QByteArray>{"", ""}));
}

// Bodies a hostile backend may send, 3,000 levels of each nesting form as Qt's parser reads it (a space
// after '<', a quote inside an unquoted value, a <textarea> around the tables), spans past every column and
// inline tags 21,000 deep: each is built and laid out while the event loop keeps answering, drawn within
// the height bound, and either shown in part with its words or, where Qt's parse takes longer than the
// bounding process may run, not at all; both say so. An ordinary body is whole. All at once: the processes
// that parse them run side by side.
TEST_F(HtmlViewTest, HostileBodiesLeaveTheLoopAnswering)
{
    const auto nest = [](const char* unit, int levels) {
        return QString::fromLatin1(unit).repeated(levels) + "core";
    };
    QString large;
    large.reserve(4 * 1024 * 1024);
    while (large.size() < 4 * 1024 * 1024)
        large += "<p>A long notice line that goes on and on, <b>again</b> and again. core</p>";
    struct Body
    {
        const char* name;
        QString html;
        bool mayFail; // Qt's parse of it may take longer than the bounding process runs
    };
    const Body bodies[] = {
            {"Tables3000", nest("<table><tr><td>", 3000), true},
            {"SpacedTables3000", nest("< table>< tr>< td>", 3000), true},
            {"QuotedTables3000", "<p title=a\"b>" + nest("<table><tr><td>", 3000), true},
            {"TextareaTables3000", "<textarea>" + nest("<table><tr><td>", 3000) + "</textarea>", true},
            {"Colspan30",
                    "<table><tr>" + QString("<td colspan=60000>core</td>").repeated(30) + "</tr></table>",
                    true},
            {"Bold21000", nest("<b>", 21000), true},
            {"CellPadding", "<table cellpadding=100000000><tr><td>core</td></tr></table>", false},
            {"Large4MiB", large, false},
    };
    LoopProbe probe;
    QQuickItem* whole = startViewer("<p>Short and whole. core</p>");
    std::vector<QQuickItem*> viewers;
    for (const Body& body : bodies)
        viewers.push_back(startViewer(body.html));
    ASSERT_TRUE(whole && ready(whole));
    EXPECT_FALSE(whole->property("isCut").toBool());
    for (std::size_t i = 0; i < viewers.size(); ++i) {
        SCOPED_TRACE(bodies[i].name);
        QQuickItem* viewer = viewers[i];
        ASSERT_TRUE(viewer && ready(viewer));
        EXPECT_LE(height(viewer), HtmlTextView::kMaxContentHeight);
        if (viewer->property("isFailed").toBool()) {
            EXPECT_TRUE(bodies[i].mayFail);
            EXPECT_TRUE(viewer->property("isCut").toBool());
            continue;
        }
        EXPECT_TRUE(plainText(viewer).contains("core"));
        // Bold21000's parse takes about the parser's processor-time bound: on a fast machine it is whole.
        const QByteArray name(bodies[i].name);
        if (name != "Bold21000")
            EXPECT_EQ(viewer->property("isCut").toBool(), name != "CellPadding");
        std::cout << bodies[i].name << ": shown" << (viewer->property("isCut").toBool() ? " in part" : "")
                  << ", " << height(viewer) << " px high\n";
    }
    probe.stop();
    std::cout << probe.answers.load() << " answers, the longest wait " << probe.longestMs.load() << " ms\n";
    RecordProperty("longestLoopWaitMs", std::to_string(probe.longestMs.load()));
    EXPECT_GT(probe.answers.load(), 0);
    EXPECT_LT(probe.longestMs.load(), 5000) << "the loop stopped answering";
}

// A body with 10,000 images and one with 12 slow ones: at most HtmlBodyBounds' 50 are fetched, never more
// than four at a time (the server answers each after 300 ms; a request that arrives while four are
// unanswered would show more).
TEST_F(HtmlViewTest, ImagesAreFetchedWithinTheirBounds)
{
    std::vector<qint64> arrivals; // ms, by the server's clock
    QElapsedTimer clock;
    clock.start();
    constexpr qint64 delayMs = 300;
    QString many;
    QString slow;
    for (int i = 0; i < 10000; ++i)
        many += QStringLiteral("<img src=\"%1\">")
                        .arg(server.url(qPrintable(QStringLiteral("/many/%1.png").arg(i))));
    for (int i = 0; i < 12; ++i) {
        const QByteArray path = "/slow/" + QByteArray::number(i) + ".png";
        server.answers[path] = {200, {{"Content-Type", "image/png"}}, png(10, 10),
                std::chrono::milliseconds(delayMs), false};
        slow += QStringLiteral("<img src=\"%1\">").arg(server.url(path.constData()));
    }
    server.onRequest = [&](const QByteArray& path) {
        if (path.startsWith("/slow/"))
            arrivals.push_back(clock.elapsed());
    };
    LoopProbe probe;
    QQuickItem* first = viewer(many);
    ASSERT_NE(first, nullptr);
    auto* manyView = qobject_cast<HtmlTextView*>(part(first, "htmlView"));
    ASSERT_NE(manyView, nullptr);
    EXPECT_EQ(manyView->requestedImages(), 50) << "the images the body keeps, all asked for at once";
    const auto askedMany = [&] {
        return std::count_if(server.log.begin(), server.log.end(),
                [](const QByteArray& p) { return p.startsWith("/many/"); });
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return askedMany() >= 8; }, 30000))
            << "only " << askedMany() << " asked for";
    QQuickItem* second = viewer(slow);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(ravix::test::eventually(
            [&] { return part(second, "htmlView")->property("pendingImages").toInt(); }, 0, 30000))
            << "the slow images never arrived";
    server.onRequest = nullptr;
    probe.stop();

    EXPECT_LE(askedMany(), 50);
    EXPECT_EQ(manyView->requestedImages(), 50) << "and nothing more since";
    ASSERT_EQ(arrivals.size(), 12u);
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        const auto unanswered = std::count_if(arrivals.begin(), arrivals.begin() + qsizetype(i),
                [&](qint64 earlier) { return earlier + delayMs > arrivals[i]; });
        EXPECT_LE(unanswered, 3) << "request " << i;
    }
    std::cout << probe.answers.load() << " answers, the longest wait " << probe.longestMs.load() << " ms\n";
    RecordProperty("longestLoopWaitMs", std::to_string(probe.longestMs.load()));
    EXPECT_LT(probe.longestMs.load(), 5000) << "the loop stopped answering";
}

// The process's resident memory now and at its peak since the last reset, in MiB.
qint64 memoryMiB(const char* field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong() / 1024;
    return -1;
}

// Fifty 4096 × 4096 PNGs of one colour (49 KiB each, at RemoteImage's pixel limit) in one body: they are
// decoded away from the window's thread, so its loop keeps answering (the longest wait is a figure, not a
// bound), the first eight fill the body's budget of decoded pixels and the rest are left out and counted,
// and the process's memory grows by less than 512 MiB. A view destroyed while its images decode goes at
// once: nothing waits for a decode.
TEST_F(HtmlViewTest, ImageBombsLeaveTheWindowAnswering)
{
    static const QByteArray bomb = [] {
        QImage image(4096, 4096, QImage::Format_RGB32);
        image.fill(Qt::black);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }();
    QString html;
    for (int i = 0; i < 50; ++i) {
        const QByteArray path = "/bomb/" + QByteArray::number(i) + ".png";
        server.answers[path] = {200, {{"Content-Type", "image/png"}}, bomb, {}, false};
        html += QStringLiteral("<img src=\"%1\">").arg(server.url(path.constData()));
    }
    QFile clearPeak("/proc/self/clear_refs");
    if (clearPeak.open(QIODevice::WriteOnly))
        clearPeak.write("5");
    clearPeak.close();
    const qint64 before = memoryMiB("VmRSS:");
    LoopProbe probe;
    QQuickItem* item = viewer(html);
    ASSERT_NE(item, nullptr);
    QQuickItem* view = part(item, "htmlView");
    ASSERT_TRUE(ravix::test::eventually([&] { return view->property("pendingImages").toInt(); }, 0, 180000))
            << "the images were never all decoded or left out";
    probe.stop();
    const qint64 peak = memoryMiB("VmHWM:");
    std::cout << probe.answers.load() << " answers, the longest wait " << probe.longestMs.load() << " ms; "
              << "memory " << before << " MiB before, peak " << peak << " MiB\n";
    RecordProperty("longestLoopWaitMs", std::to_string(probe.longestMs.load()));
    RecordProperty("peakMemoryMiB", std::to_string(peak));
    EXPECT_GE(height(item), 8 * 200) << "eight shown at the width, each on a line of its own";
    EXPECT_EQ(view->property("imagesLeftOut").toInt(), 42);
    EXPECT_EQ(item->property("imagesLeftOut").toInt(), 42);
    EXPECT_LT(peak - before, 512);
    EXPECT_LT(probe.longestMs.load(), 5000) << "the loop stopped answering";

    QQuickItem* again = viewer(html + "<p>again</p>");
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return std::count_if(server.log.begin(), server.log.end(), [](const QByteArray& path) {
                    return path.startsWith("/bomb/");
                }) >= 54;
            },
            30000))
            << "the second view never asked for its images";
    QElapsedTimer gone;
    gone.start();
    delete again;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::cout << "a view destroyed while its images decode: gone in " << gone.elapsed() << " ms\n";
}

TEST_F(HtmlViewTest, HostileHtmlLoadsNothingAndRunsNothing)
{
    QTemporaryDir dir;
    const QString localFile = dir.filePath("local.png");
    {
        QFile file(localFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(png(300, 300));
    }
    serveHugeImage();
    LinkCatcher catcher;
    QDesktopServices::setUrlHandler("javascript", &catcher, "open");

    const QString safe = "<p>Safe</p><a href=\"javascript:alert(1)\">click me</a>";
    const QString hostile = "<script>document.write('owned')</script>" + safe + "<img src=\""
            + QUrl::fromLocalFile(localFile).toString() + "\">" + "<img src=\"" + localFile + "\">"
            + "<img src=\"http://127.0.0.1:9/plain.png\">" + "<img src=\"" + server.url("/huge.png") + "\">"
            + "<link rel=\"stylesheet\" href=\"" + server.url("/style.css") + "\">";
    QQuickItem* reference = viewer(safe);
    QQuickItem* item = viewer(hostile);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(ravix::test::eventually(
            [&] { return part(item, "htmlView")->property("pendingImages").toInt(); }, 0, 10000))
            << "the images never settled";
    EXPECT_FALSE(plainText(item).contains("owned"));
    EXPECT_FALSE(plainText(item).contains("document.write"));
    EXPECT_EQ(height(item), height(reference)); // no picture came in, not even the local file's 300 × 300
    EXPECT_EQ(server.log, QList<QByteArray>{"/huge.png"}); // no style sheet, nothing over plain http

    QTest::mouseClick(&quick.window(), Qt::LeftButton, {},
            part(item, "htmlView")->mapToScene(QPointF(40, 40)).toPoint());
    quick.settle();
    EXPECT_TRUE(catcher.opened.isEmpty()); // links are never followed
    QDesktopServices::unsetUrlHandler("javascript");
}

TEST_F(HtmlViewTest, ARemoteImageStopsAtItsByteLimit)
{
    serveHugeImage();
    server.answers["/stream.png"] = hugeImage(50 * mebibyte, false);
    struct Case
    {
        const char* name;
        const char* path;
        qint64 maximumReceived;
    };
    const qint64 limit = mebibyte;
    const Case cases[] = {
            {"AnnouncedLength", "/huge.png", 64 * 1024}, // refused on the announced length
            // 50 MiB on the way: read no further than one byte past the limit, however far the loop falls
            // behind
            {"UnannouncedLength", "/stream.png", limit + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteImage image(QUrl(server.url(c.path)), limit);
        QSignalSpy finished(&image, &RemoteImage::finished);
        image.start();
        ASSERT_TRUE(finished.wait(10000));
        EXPECT_TRUE(finished.at(0).at(0).value<QImage>().isNull());
        EXPECT_TRUE(image.wasTooLarge());
        EXPECT_LE(image.bytesReceived(), c.maximumReceived);
    }

    RemoteImage refused(QUrl("http://127.0.0.1:9/plain.png"));
    QSignalSpy finished(&refused, &RemoteImage::finished);
    refused.start();
    ASSERT_TRUE(finished.wait(1000));
    EXPECT_TRUE(finished.at(0).at(0).value<QImage>().isNull());
}

// A process whose shared manager still holds an open TLS connection when main returns: the manager and its
// network thread must end while the application object is whole (a late end warned, made fatal here).
TEST(KitNetworkExitTest, TheSharedManagerEndsBeforeTheApplication)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_FATAL_WARNINGS", "1");
    child.setProcessEnvironment(environment);
    child.start(ravix::test::binPath("design_remote_image_exit_child"), {});
    ASSERT_TRUE(child.waitForFinished(-1)) << child.errorString().toStdString();
    const QByteArray errors = child.readAllStandardError();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << errors.toStdString();
}

TEST_F(HtmlViewTest, ImageViewLoadsOnlyHttpsAddresses)
{
    struct Case
    {
        const char* name;
        QString url;
        bool loads;
    };
    const Case cases[] = {
            {"Https", server.url("/wide.png"), true},
            {"PlainHttp", "http://127.0.0.1:9/wide.png", false},
            {"LocalFile", "file:///usr/share/pixmaps/debian-logo.png", false},
            {"Empty", "", false},
            {"NotAnAddress", "::not an address::", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QQuickItem* view = make("ImageWebView { width: 100; height: 50 }", {{"url", c.url}});
        ASSERT_NE(view, nullptr);
        QQuickItem* image = part(view, "image");
        if (c.loads) {
            ASSERT_TRUE(ravix::test::eventually([&] { return image->property("status").toInt(); },
                    1)) // Image.Ready
                    << "the image never came";
        } else {
            QTest::qWait(50);
            EXPECT_EQ(image->property("source").toUrl(), QUrl());
        }
        EXPECT_EQ(part(view, "emptyBackground")->isVisible(), !c.loads);
        view->setProperty("url", server.url("/wide.png")); // a later address changes nothing
        QTest::qWait(20);
        EXPECT_EQ(image->property("source").toUrl().isEmpty(), !c.loads);
    }
    EXPECT_EQ(server.log, QList<QByteArray>{"/wide.png"});
}

TEST_F(HtmlViewTest, GifViewPlaysTheApplicationsGifOrShowsAnEmptyView)
{
    struct Case
    {
        const char* name;
        QString gif;
        bool plays;
    };
    const Case cases[] = {{"Loading", "Loading", true}, {"Missing", "Missing", false},
            {"SvgIsNoGif", "Refresh", false}, {"NoPaths", "../Images/Loading", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QQuickItem* view = make("GifWebView { width: 36; height: 36 }", {{"name", c.gif}});
        ASSERT_NE(view, nullptr);
        QQuickItem* gif = part(view, "gif");
        EXPECT_EQ(part(view, "emptyBackground")->isVisible(), !c.plays);
        if (c.plays) {
            ASSERT_TRUE(ravix::test::eventually([&] { return gif->property("status").toInt(); },
                    1)) // Image.Ready
                    << "the gif never loaded";
            EXPECT_GT(gif->property("frameCount").toInt(), 1);
            EXPECT_TRUE(gif->property("playing").toBool());
        }
    }
}

// Addresses a notice's image may name, as the manager judges them: only the internet's.
TEST(KitNetworkAddressTest, OnlyInternetAddressesMayBeReached)
{
    struct Case
    {
        const char* address;
        bool isPublic;
    };
    // clang-format off
    const Case cases[] = {
        {"127.0.0.1", false},       {"127.0.0.2", false},        {"0.0.0.0", false},
        {"10.1.2.3", false},        {"172.16.0.1", false},       {"172.31.255.255", false},
        {"192.168.1.20", false},    {"169.254.169.254", false},  {"100.64.0.1", false},
        {"100.127.255.254", false}, {"192.0.0.8", false},        {"192.0.2.1", false},
        {"198.18.0.1", false},      {"198.51.100.7", false},     {"203.0.113.9", false},
        {"224.0.0.251", false},     {"239.255.255.250", false},  {"240.0.0.1", false},
        {"255.255.255.255", false},
        {"::1", false},             {"::", false},               {"::ffff:127.0.0.1", false},
        {"::ffff:192.168.1.1", false}, {"::127.0.0.1", false},   {"64:ff9b::a9fe:a9fe", false},
        {"fe80::1", false},         {"fc00::1", false},          {"fd12:3456::1", false},
        {"ff02::1", false},         {"2001:db8::1", false},      {"2001::1", false},
        {"2002:7f00:1::1", false},  {"3fff::1", false},
        {"93.184.216.34", true},    {"8.8.8.8", true},           {"172.32.0.1", true},
        {"100.128.0.1", true},      {"169.253.1.1", true},       {"::ffff:93.184.216.34", true},
        {"64:ff9b::808:808", true}, {"2606:4700::1111", true},   {"2a00:1450:4001::1", true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const QHostAddress address(QString::fromLatin1(c.address));
        ASSERT_FALSE(address.isNull());
        EXPECT_EQ(KitNetworkAccessManager::isPublicAddress(address), c.isPublic);
    }
    // This machine's own addresses are never reached, public or not.
    for (const QHostAddress& own : QNetworkInterface::allAddresses())
        EXPECT_FALSE(KitNetworkAccessManager::mayConnectTo(own, 443)) << own.toString().toStdString();
    EXPECT_TRUE(KitNetworkAccessManager::mayConnectTo(QHostAddress("93.184.216.34"), 443));
}

// Listeners on this machine that count the connections made to them, and never answer.
class CountingListener
{
public:
    explicit CountingListener(const QHostAddress& address)
    {
        listening = server.listen(address, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++accepted;
                socket->setParent(&server);
            }
        });
    }
    quint16 port() const { return server.serverPort(); }

    QTcpServer server;
    bool listening = false;
    int accepted = 0;
};

// Names the test gives addresses: nothing is asked of a resolver.
class TestLookup
{
public:
    explicit TestLookup(QMap<QString, QList<QHostAddress>> names)
    {
        KitNetworkAccessManager::setLookupForTesting(
                [names = std::move(names)](const QString& host, QObject* context,
                        std::function<void(const QList<QHostAddress>&)> done) {
                    QMetaObject::invokeMethod(
                            context, [done = std::move(done), found = names.value(host)] { done(found); },
                            Qt::QueuedConnection);
                });
    }
    ~TestLookup() { KitNetworkAccessManager::setLookupForTesting({}); }
};

// A notice's images reach only the internet: loopback in every form, a name that resolves to loopback, to
// the LAN, to the cloud metadata address or to a public and a loopback address, and image hosts that
// redirect to loopback all fail without a connection to this machine; a name whose address is allowed
// (the local server standing for a public host) shows its image, the connection going to the address
// checked with the name kept in the Host field and the TLS name (the certificate names only it and the
// loopback addresses). The window's own images (the QML engine's) follow the same rule.
TEST_F(HtmlViewTest, ImagesReachOnlyTheInternet)
{
    CountingListener loopback(QHostAddress::LocalHost);
    CountingListener second(QHostAddress("127.0.0.2"));
    CountingListener loopback6(QHostAddress::LocalHostIPv6);
    ASSERT_TRUE(loopback.listening);
    const QHostAddress local(QHostAddress::LocalHost);
    const TestLookup lookup({{"loopback.test", {local}}, {"lan.test", {QHostAddress("192.168.1.20")}},
            {"metadata.test", {QHostAddress("169.254.169.254")}},
            {"mixed.test", {local, QHostAddress("93.184.216.34")}},
            {"2130706433", {local}}, // as getaddrinfo reads these forms
            {"0x7f000001", {local}}, {"images.test", {local}}});
    const auto at = [](const char* host, quint16 port) {
        return QStringLiteral("https://%1:%2/a.png").arg(QLatin1String(host)).arg(port);
    };
    const QString redirect = at("127.0.0.1", loopback.port());
    server.answers["/to-loopback"] = {302, {{"Location", redirect.toLatin1()}}, {}, {}, false};
    server.answers["/to-name"] = {302, {{"Location", at("loopback.test", loopback.port()).toLatin1()}}, {},
            {}, false};
    server.answers["/to-images"] = {302, {{"Location", server.url("/wide.png", "images.test").toLatin1()}},
            {}, {}, false};

    struct Case
    {
        QString url;
        bool shows;
    };
    std::vector<Case> cases = {
            {at("127.0.0.1", loopback.port()), false},
            {at("2130706433", loopback.port()), false},
            {at("0x7f000001", loopback.port()), false},
            {at("[::ffff:127.0.0.1]", loopback.port()), false},
            {at("loopback.test", loopback.port()), false},
            {at("lan.test", loopback.port()), false},
            {at("metadata.test", loopback.port()), false},
            {at("mixed.test", loopback.port()), false},
            {server.url("/to-loopback"), false},
            {server.url("/to-name"), false},
            {server.url("/wide.png", "images.test"), true},
            {server.url("/to-images"), true},
    };
    if (second.listening)
        cases.push_back({at("127.0.0.2", second.port()), false});
    if (loopback6.listening)
        cases.push_back({at("[::1]", loopback6.port()), false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        RemoteImage image{QUrl(c.url)};
        QSignalSpy finished(&image, &RemoteImage::finished);
        image.start();
        EXPECT_TRUE(finished.wait(10000)) << "no end: a TLS connection waits for an answer";
        if (!finished.isEmpty())
            EXPECT_EQ(finished.at(0).at(0).value<QImage>().isNull(), !c.shows);
    }
    EXPECT_EQ(server.log,
            (QList<QByteArray>{"/to-loopback", "/to-name", "/wide.png", "/to-images", "/wide.png"}));
    const QByteArray named = "images.test:" + QByteArray::number(server.port());
    EXPECT_EQ(server.hosts.value(2), named);
    EXPECT_EQ(server.hosts.value(4), named);

    // In a notice body and in the engine's image view.
    QQuickItem* item = viewer("<p>Pictures</p><img src=\"" + at("loopback.test", loopback.port())
            + "\"><img src=\"" + server.url("/to-loopback") + "\">");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(ravix::test::eventually(
            [&] { return part(item, "htmlView")->property("pendingImages").toInt(); }, 0, 10000))
            << "the images never settled";
    QQuickItem* view =
            make("ImageWebView { width: 100; height: 50 }", {{"url", at("loopback.test", loopback.port())}});
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(ravix::test::eventually([&] { return part(view, "image")->property("status").toInt(); }, 3,
            10000))
            << "the image view did not fail"; // Image.Error

    EXPECT_EQ(loopback.accepted, 0);
    EXPECT_EQ(second.accepted, 0);
    EXPECT_EQ(loopback6.accepted, 0);
}

// The browser engine's proxy, spoken to directly: a request for a name or address that may not be
// reached gets 403 and no connection, one it cannot read 400 (431 for a head past the bound), a name
// without addresses 502; an allowed host gets a tunnel (CONNECT, bytes relayed as they are) or its plain
// http request in origin form, both ways with "Connection: close" so that no other request follows on it.
TEST(WebProxyTest, RelaysOnlyToCheckedAddresses)
{
    WebProxy proxy;
    ASSERT_TRUE(proxy.isListening());
    CountingListener forbidden(QHostAddress::LocalHost);
    ASSERT_TRUE(forbidden.listening);
    QTcpServer origin;
    ASSERT_TRUE(origin.listen(QHostAddress::LocalHost));
    KitNetworkAccessManager::allowForTesting(QHostAddress::LocalHost, origin.serverPort());
    QByteArray received;
    QObject::connect(&origin, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = origin.nextPendingConnection()) {
            socket->setParent(&origin);
            QObject::connect(socket, &QTcpSocket::readyRead, [&received, socket] {
                received += socket->readAll();
                if (received.endsWith("\r\n\r\n"))
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n"
                                  "Keep-Alive: timeout=5\r\n\r\nok");
            });
        }
    });
    const QHostAddress local(QHostAddress::LocalHost);
    const TestLookup lookup(
            {{"site.test", {local}}, {"loopback.test", {local}}, {"lan.test", {QHostAddress("192.168.1.20")}},
                    {"mixed.test", {QHostAddress("93.184.216.34"), local}}});
    // Sends `request` and reads until the proxy closes, or until `until` is in the answer.
    const auto exchange = [&](const QByteArray& request, const QByteArray& until = {}) {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, proxy.port());
        client.write(request);
        QByteArray answer;
        (void)QTest::qWaitFor(
                [&] {
                    answer += client.readAll();
                    return client.state() == QAbstractSocket::UnconnectedState
                            || (!until.isEmpty() && answer.contains(until));
                },
                10000);
        return answer + client.readAll();
    };
    const QByteArray f = QByteArray::number(forbidden.port());
    const QByteArray o = QByteArray::number(origin.serverPort());
    struct Case
    {
        QByteArray request;
        QByteArray status;
    };
    const Case refused[] = {
            {"CONNECT loopback.test:" + f + " HTTP/1.1\r\n\r\n", "403"},
            {"CONNECT 127.0.0.1:" + f + " HTTP/1.1\r\n\r\n", "403"},
            {"CONNECT [::1]:" + f + " HTTP/1.1\r\n\r\n", "403"},
            {"CONNECT mixed.test:" + f + " HTTP/1.1\r\n\r\n", "403"},
            {"GET http://loopback.test:" + f + "/ HTTP/1.1\r\nHost: loopback.test\r\n\r\n", "403"},
            {"GET http://lan.test:" + f + "/ HTTP/1.1\r\n\r\n", "403"},
            {"GET http://[::ffff:127.0.0.1]:" + f + "/ HTTP/1.1\r\n\r\n", "403"},
            {"GET http://nowhere.test/ HTTP/1.1\r\n\r\n", "502"},
            {"GET /relative HTTP/1.1\r\n\r\n", "400"},
            {"GET ftp://site.test:" + o + "/ HTTP/1.1\r\n\r\n", "400"},
            {"GET http://user@site.test:" + o + "/ HTTP/1.1\r\n\r\n", "400"},
            {"CONNECT site.test HTTP/1.1\r\n\r\n", "400"},
            {"CONNECT site.test:70000 HTTP/1.1\r\n\r\n", "400"},
            {"GET http://site.test:" + o + "/ HTTP/1.1\r\nX: " + QByteArray(WebProxy::maxHeadBytes, 'x'),
                    "431"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.request.left(80).toStdString());
        EXPECT_TRUE(exchange(c.request).startsWith("HTTP/1.1 " + c.status));
    }
    EXPECT_EQ(received, QByteArray());

    const QByteArray plain = exchange("GET http://site.test:" + o + "/x?y=1 HTTP/1.1\r\nHost: site.test:" + o
                    + "\r\nProxy-Connection: keep-alive\r\n\r\n",
            "\r\n\r\nok");
    EXPECT_EQ(received, "GET /x?y=1 HTTP/1.1\r\nHost: site.test:" + o + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(plain, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");

    received.clear();
    const QByteArray tunnel = exchange("CONNECT site.test:" + o
                    + " HTTP/1.1\r\nHost: site.test\r\n\r\n"
                      "GET /t HTTP/1.1\r\n\r\n",
            "\r\n\r\nok");
    EXPECT_EQ(received, "GET /t HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(tunnel.startsWith("HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(tunnel.contains("keep-alive")); // a tunnel's bytes are not read
    EXPECT_EQ(forbidden.accepted, 0);
}

// Another local user's connection is closed unread, with nothing relayed; this uid's still goes through.
TEST(WebProxyTest, OnlyThisUidMayUseIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    WebProxy proxy;
    ASSERT_TRUE(proxy.isListening());
    CountingListener origin(QHostAddress::LocalHost);
    ASSERT_TRUE(origin.listening);
    KitNetworkAccessManager::allowForTesting(QHostAddress::LocalHost, origin.port());
    const TestLookup lookup({{"site.test", {QHostAddress(QHostAddress::LocalHost)}}});
    const QByteArray request = "CONNECT site.test:" + QByteArray::number(origin.port()) + " HTTP/1.1\r\n\r\n";

    // As uid 65534: the answer's first bytes, or nothing once the proxy closes (exit status 0).
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(proxy.port());
        if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(4);
        if (::write(client, request.constData(), size_t(request.size())) != request.size())
            ::_exit(5);
        char answer[64];
        const ssize_t got = ::read(client, answer, sizeof answer); // ends when the proxy closes
        ::_exit(got <= 0 ? 0 : 1);
    }
    int status = -1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 60000));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another user's request was answered";
    EXPECT_EQ(origin.accepted, 0);

    QTcpSocket own;
    own.connectToHost(QHostAddress::LocalHost, proxy.port());
    own.write(request);
    QByteArray answer;
    EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                answer += own.readAll();
                return answer.contains("\r\n\r\n");
            },
            10000));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return origin.accepted == 1; }, 10000));
}

TEST(WebProxyTest, EngineFlagsChooseOnlyTheProxy)
{
    const QByteArray ours = "--proxy-server=http://127.0.0.1:4321 --proxy-bypass-list=<-loopback> "
                            "--force-webrtc-ip-handling-policy=disable_non_proxied_udp";
    EXPECT_EQ(WebProxy::engineFlags("", 4321), ours);
    EXPECT_EQ(WebProxy::engineFlags(
                      "--no-sandbox --proxy-server=socks5://h:1 -proxy-pac-url=x --no-proxy-server "
                      "\"--proxy-bypass-list=a b\" --Proxy-Auto-Detect --lang=\"ko KR\" "
                      "--force-webrtc-ip-handling-policy=default",
                      4321),
            "--no-sandbox --lang=\"ko KR\" " + ours);
}

// A remote image is decoded at the size it is drawn at: within the width, the pixels and the height
// bound, its aspect kept, whatever its format, its picture kept.
TEST(ImageDecoderTest, DecodesWithinTheBoundsAtTheDrawnSize)
{
    const auto png = [](QSize size, QImage::Format format) {
        QImage image(size, format);
        image.fill(QColor(200, 200, 200));
        QPainter(&image).fillRect(0, 0, size.width() / 2, size.height(), Qt::black); // left half black
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    };
    struct Case
    {
        const char* name;
        QSize size;
        QImage::Format format;
        int maxHeight;
        QSize decoded;
    };
    const Case cases[] = {
            {"GreyBomb", {4096, 4096}, QImage::Format_Grayscale8, 1024, {300, 300}},
            {"Needle", {4, 1000000}, QImage::Format_Grayscale8, 1024, {1, 1024}},
            {"NeedleWithoutHeightBound", {4, 1000000}, QImage::Format_Grayscale8, 0, {2, 512000}},
            {"TallPoster", {1000, 8000}, QImage::Format_RGB32, 1024, {128, 1024}},
            {"Small", {8, 8}, QImage::Format_RGB32, 1024, {8, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ImageDecoder::fittedSize(c.size, 300, 1024 * 1024, c.maxHeight), c.decoded);
        QObject receiver;
        std::optional<QImage> decoded;
        ImageDecoder::decode(png(c.size, c.format),
                {RemoteImage::defaultPixelLimit, 300, 1024 * 1024, c.maxHeight, {}}, &receiver,
                [&](const QImage& image, ImageDecoder::Outcome) { decoded = image; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return decoded.has_value(); }, 30000));
        EXPECT_EQ(decoded->size(), c.decoded);
        if (decoded->width() >= 8) {
            EXPECT_LT(qGray(decoded->pixel(0, decoded->height() / 2)), 20) << "its left half";
            EXPECT_GT(qGray(decoded->pixel(decoded->width() - 1, decoded->height() / 2)), 180)
                    << "its right half";
        }
    }
}

// The size an image is drawn at: the column's width at most, the image's own aspect whatever the markup
// declares, and never taller than the bound.
TEST(HtmlTextViewImageSizeTest, ImagesFitTheColumnWithTheirAspect)
{
    struct Case
    {
        const char* name;
        QSizeF declared;
        QSizeF natural;
        QSizeF drawn;
    };
    const qreal column = 250;
    const qreal tall = HtmlTextView::kMaxImageHeight;
    // clang-format off
    const Case cases[] = {
        {"CmsLargeImage",        {1024, 341}, {1024, 341}, {250, 250 * 341.0 / 1024}},
        {"CmsLargeNotYetHere",   {1024, 341}, {},          {250, 250 * 341.0 / 1024}},
        {"DeclaredOtherAspect",  {1024, 1024},{1024, 341}, {250, 250 * 341.0 / 1024}},
        {"NothingDeclared",      {},          {800, 400},  {250, 125}},
        {"SmallIconKept",        {16, 16},    {64, 64},    {16, 16}},
        {"OnlyHeightDeclared",   {0, 50},     {200, 100},  {100, 50}},
        {"NarrowAndHuge",        {},          {4, 1000000},{1, tall}},
        {"TallPoster",           {},          {1000, 8000},{tall / 8, tall}},
        {"NoSizeYet",            {},          {},          {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QSizeF drawn = HtmlTextView::fittedImageSize(c.declared, c.natural, column);
        EXPECT_NEAR(drawn.width(), c.drawn.width(), 0.01);
        EXPECT_NEAR(drawn.height(), c.drawn.height(), 0.01);
    }
}

QByteArray banner(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor("#2d6cdf"));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::white);
    painter.setPen(Qt::NoPen);
    const int side = height * 3 / 4;
    painter.drawEllipse(QRect((width - side) / 2, (height - side) / 2, side, side)); // round if not distorted
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// In a column 200 wide: a CMS's "large" image with its declared 1024 × 341 is drawn 200 wide with its
// aspect; a 4 × 1,000,000 image leaves the text before and after it in view; a Word table declared 800
// wide shows its second column inside the view; a plain-text notice keeps its lines.
TEST_F(HtmlViewTest, ImagesTablesAndPlainTextFitTheColumn)
{
    static const QByteArray needle = [] {
        QImage image(4, 1000000, QImage::Format_Grayscale8);
        image.fill(0);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }();
    server.answers["/banner.png"] = {200, {{"Content-Type", "image/png"}}, banner(1024, 341), {}, false};
    server.answers["/needle.png"] = {200, {{"Content-Type", "image/png"}}, needle, {}, false};

    QQuickItem* cms =
            viewer("<figure class=\"wp-block-image size-large\"><img decoding=\"async\" width=\"1024\" "
                   "height=\"341\" src=\""
                    + server.url("/banner.png") + "\" class=\"wp-image-12\"></figure>");
    ASSERT_NE(cms, nullptr);
    ASSERT_TRUE(ravix::test::eventually(
            [&] { return part(cms, "htmlView")->property("pendingImages").toInt(); }, 0, 10000))
            << "the banner never arrived";
    EXPECT_NEAR(height(cms), 200 * 341.0 / 1024 + 20, 3.0);

    QQuickItem* tall = viewer("<p>Read this first</p><p>Words before <img src=\"" + server.url("/needle.png")
            + "\"> words after</p><p>The end</p>");
    ASSERT_NE(tall, nullptr);
    auto* tallView = qobject_cast<HtmlTextView*>(part(tall, "htmlView"));
    ASSERT_TRUE(ravix::test::eventually([&] { return tallView->pendingImages(); }, 0, 30000))
            << "the needle never arrived";
    EXPECT_FALSE(tallView->isCut());
    for (const char* text : {"Read this first", "Words before", "words after", "The end"}) {
        const QRectF rect = tallView->textRect(text);
        EXPECT_FALSE(rect.isNull()) << text;
        EXPECT_LE(rect.bottom(), height(tall)) << text;
    }
    EXPECT_LE(height(tall), 20 + 4 * 22 + HtmlTextView::kMaxImageHeight + 10);

    QQuickItem* word =
            viewer("<table class=MsoTableGrid border=1 cellspacing=0 cellpadding=0 width=800 "
                   "style='width:600.0pt;border-collapse:collapse'><tr><td width=400 valign=top "
                   "style='width:300.0pt'><p class=MsoNormal>First column</p></td><td width=400 "
                   "valign=top style='width:300.0pt'><p class=MsoNormal>Second column</p></td></tr>"
                   "</table>");
    ASSERT_NE(word, nullptr);
    auto* wordView = qobject_cast<HtmlTextView*>(part(word, "htmlView"));
    const QRectF second = wordView->textRect("Second column");
    ASSERT_FALSE(second.isNull());
    EXPECT_LE(second.right(), 200);
    EXPECT_GT(second.left(), wordView->textRect("First column").left());

    QQuickItem* plain = viewer("First line\nSecond line\n\nLast line");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plainText(plain), "First line\nSecond line\n\nLast line");
    EXPECT_EQ(height(plain), 4 * 22 + 20);
}

// A WordPress notice (heading, a "large" image with its caption, paragraphs) in Korean and in English,
// and a body of decomposed Hangul, flags and emoji sequences past the run bound: drawn to
// <build>/artifacts/notice-bodies/ for people to look at, every word and cluster in place.
TEST_F(HtmlViewTest, CmsNoticesAndClustersAreDrawnWhole)
{
    server.answers["/banner.png"] = {200, {{"Content-Type", "image/png"}}, banner(1024, 341), {}, false};
    const QString image =
            "<figure class=\"wp-block-image size-large\"><img decoding=\"async\" width=\"1024\" "
            "height=\"341\" src=\""
            + server.url("/banner.png")
            + "\" alt=\"\" class=\"wp-image-1234\" sizes=\"(max-width: 1024px) 100vw, 1024px\"><figcaption "
              "class=\"wp-element-caption\">";
    const QString run = QString::fromUtf8("\u1112\u1161\u11AB\u1100\u1173\u11AF").repeated(12)
            + QString::fromUtf8("🇰🇷🇺🇸🇯🇵").repeated(8) + QString::fromUtf8("👍🏽👋🏿").repeated(10)
            + QString::fromUtf8("👨‍👩‍👧‍👦").repeated(8);
    struct Body
    {
        const char* name;
        QString html;
        QStringList words;
        bool hasImage;
    };
    const Body bodies[] = {
            {"cms-ko",
                    QString::fromUtf8(
                            "<h2 class=\"wp-block-heading\">서버 점검 안내</h2><p>안녕하세요. 더 안정적인 "
                            "서비스를 위해 서버 점검을 진행합니다.</p>")
                            + image
                            + QString::fromUtf8(
                                    "점검 중에는 연결이 잠시 끊길 수 있습니다.</figcaption></figure>")
                            + QString::fromUtf8("<p>점검 시간: 02:00 ~ 04:00</p>"),
                    {QString::fromUtf8("서버 점검 안내"), QString::fromUtf8("연결이 잠시"),
                            QString::fromUtf8("점검 시간")},
                    true},
            {"cms-en",
                    "<h2 class=\"wp-block-heading\">Server maintenance</h2><p>Hello. We are improving our "
                    "servers for a steadier service.</p>"
                            + image + "Connections may drop briefly during the work.</figcaption></figure>"
                            + "<p>Window: 02:00 to 04:00</p>",
                    {"Server maintenance", "Connections may drop", "Window: 02:00"}, true},
            {"clusters", "<p>" + run + "</p><p>after the run</p>", {"after the run"}, false},
    };
    const QDir out(QStringLiteral(RAVIX_NOTICE_BODIES_DIR));
    ASSERT_TRUE(out.mkpath("."));
    for (const Body& body : bodies) {
        SCOPED_TRACE(body.name);
        QQuickItem* page = make("Rectangle { width: 274; height: 420; color: \"white\" }");
        QQuickItem* viewer =
                make("HTMLContentViewer { x: 12; y: 12; width: 250; margin: 0; color: \"#333333\" }",
                        {{"htmlStr", body.html}, {"font", QVariant::fromValue(FontTokens::regular13())}});
        ASSERT_TRUE(viewer && ready(viewer));
        auto* view = qobject_cast<HtmlTextView*>(part(viewer, "htmlView"));
        ASSERT_TRUE(ravix::test::eventually([&] { return view->pendingImages(); }, 0, 10000))
                << "the images never arrived";
        EXPECT_FALSE(view->isCut());
        for (const QString& words : body.words) {
            const QRectF rect = view->textRect(words);
            EXPECT_FALSE(rect.isNull()) << words.toStdString();
            EXPECT_LE(rect.right(), 250) << words.toStdString();
        }
        if (body.hasImage)
            EXPECT_GT(height(viewer), 250 * 341.0 / 1024 + 4 * 22);
        else
            EXPECT_EQ(QString(plainText(viewer)).remove(QChar(0x200B)), run + "\nafter the run");
        quick.window().resize(274, 420);
        quick.settle();
        const QImage shot = quick.window().grabWindow();
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(out.filePath(QStringLiteral("%1.png").arg(body.name))));
        delete viewer;
        delete page;
    }
}

// A body taller than the window is drawn in bands: when it is ready, only those in the window (no frame
// makes and fills the textures of the whole body), the others one per frame after. Once all are drawn,
// every part of it looks as the body drawn in one piece, also where the most marks a letter may keep,
// stacked, reach over the edge of a band.
TEST_F(HtmlViewTest, ATallBodyIsDrawnInBandsAndLooksAsInOnePiece)
{
    const QString stacked = "x" + QString(HtmlBodyBounds::kMaxCombiningMarks, QChar(0x0301));
    QString html;
    for (int i = 0; i < 90; ++i)
        html += QStringLiteral("<p>%1 line %2 of the notice</p>").arg(stacked).arg(i);
    QQuickItem* page = make("Rectangle { width: 240; height: 300; color: \"white\" }");
    quick.window().resize(240, 300);
    quick.settle();
    QQuickItem* viewer = startViewer(html);
    ASSERT_TRUE(viewer);
    auto* view = qobject_cast<HtmlTextView*>(part(viewer, "htmlView"));
    ASSERT_TRUE(view);
    const auto bands = [view] {
        const QList<QQuickItem*> children = view->childItems();
        return int(std::count_if(children.begin(), children.end(),
                [](QQuickItem* child) { return qobject_cast<QQuickPaintedItem*>(child) != nullptr; }));
    };
    int bandsWhenReady = -1;
    QObject::connect(view, &HtmlTextView::isReadyChanged, view, [&] { bandsWhenReady = bands(); });
    ASSERT_TRUE(ready(viewer));
    ASSERT_GT(height(viewer), 3 * HtmlTextView::kBandHeight);
    const int count = int(std::ceil(height(viewer) / HtmlTextView::kBandHeight));
    EXPECT_EQ(bandsWhenReady, 1) << "of " << count << " bands, only the one in the window";
    ASSERT_TRUE(ravix::test::eventually(bands, count)) << "every band drawn, one per frame";
    for (QQuickItem* child : view->childItems())
        EXPECT_LE(child->height(), HtmlTextView::kBandHeight);

    // The body in one piece, on the page's white, where the window shows it.
    QImage whole(view->size().toSize(), QImage::Format_ARGB32_Premultiplied);
    whole.fill(Qt::transparent);
    QPainter painter(&whole);
    painter.setRenderHints(
            QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    view->draw(&painter, QRectF(QPointF(0, 0), view->size()));
    painter.end();
    for (const int top : {0, 400, 900, 1400}) {
        SCOPED_TRACE(top);
        viewer->setY(-top);
        quick.settle();
        const QImage shot = quick.window().grabWindow().convertToFormat(QImage::Format_RGB32);
        QImage expected(shot.size(), QImage::Format_RGB32);
        expected.fill(Qt::white);
        QPainter onPage(&expected);
        onPage.drawImage(view->mapToScene(QPointF(0, 0)), whole);
        onPage.end();
        int differ = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb a = shot.pixel(x, y);
                const QRgb b = expected.pixel(x, y);
                differ += std::abs(qRed(a) - qRed(b)) > 2 || std::abs(qGreen(a) - qGreen(b)) > 2
                        || std::abs(qBlue(a) - qBlue(b)) > 2;
            }
        EXPECT_EQ(differ, 0) << "pixels unlike the body drawn in one piece";
    }
    delete viewer;
    delete page;
}

} // namespace ravix::test

#include "HtmlViewTest.moc"
