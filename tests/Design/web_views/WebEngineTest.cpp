/*
 * Runs the QML web views in a real Qt WebEngine and checks what they load, run and refuse. SetUp
 * installs the engine library once per process, starts an HTTP server on a free loopback port and
 * allows that port in KitNetworkAccessManager. A test then makes a view, waits with waitLoaded,
 * and reads the view's properties, asks the page through evaluate, or counts what reached its
 * servers. Servers, views and engine answers all depend on this thread's event loop, so waiting
 * must go through qWaitFor or qWait; a blocking wait would stall them.
 */
#include "tests/Design/KitFixture.h"

#include "Design/tokens/FontTokens.h"
#include "Design/assets/Localization.h"
#include "Design/images/KitNetwork.h"
#include "Design/web_views/RequestTimeout.h"
#include "Design/web_views/WebSupportHook.h"
#include "platform/async/VirtualClock.h"
#include "testbed/BinDir.h"

#include <QHttpServer>
#include <QHttpServerResponse>
#include <QDir>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace ravix;

// The browser-engine views with Qt WebEngine itself, loaded from the build's `ravix-web.so` as the
// application loads it, offscreen, against a local HTTP server that stands for a host on the internet
// (its address and port allowed to the engine's proxy). Screenshots go to the gallery's folder as
// web-*.png.

void ravixBeforeApplication()
{
    // Qt WebEngine needs custom URL schemes and shared OpenGL contexts set up before the
    // application object exists, so this cannot wait for a fixture's SetUp.
    WebSupportHook::prepareBeforeApplication();
}

namespace ravix::test {
namespace {

// In milliseconds, and only an upper bound: the waits that use it return as soon as their
// condition holds.
constexpr int loadTimeout = 30000;

class WebEngineTest : public KitFixture
{
protected:
    void SetUp() override
    {
        // The initialiser of a static runs once, so the first test installs the library and the
        // later ones go on with it.
        static const bool installed = [] {
            WebSupportHook::installLibrary(test::binPath(QString::fromLatin1(WebSupportHook::libraryName)));
            return true;
        }();
        ASSERT_TRUE(installed);
        // The page's script sets the title to 'ran', which is how tests tell that page scripts
        // were run. The counter shows how often the page was fetched.
        server.route("/page", [this] {
            ++pageRequests;
            return QHttpServerResponse("text/html",
                    "<html><body style='background:#fdf2e9'><h1>Hello from the test server</h1>"
                    "<script>document.title = 'ran';</script></body></html>");
        });
        // This page tries to go to a local file in two ways: its script sets the location after 50
        // ms and clicks a link after 100 ms.
        server.route("/leave", [] {
            return QHttpServerResponse("text/html",
                    "<html><head><title>leaving</title></head><body><a id='local' "
                    "href='file:///etc/hostname'>x</a>"
                    "<script>setTimeout(function () { location.href = 'file:///etc/hostname'; }, 50);"
                    "setTimeout(function () { document.getElementById('local').click(); }, 100);</script>"
                    "</body></html>");
        });
        // No port is given, so the system picks a free one and runs side by side do not collide.
        port = server.listen(QHostAddress::LocalHost);
        ASSERT_GT(port, 0);
        // This can only follow listen, which settles the port. Loopback is otherwise refused to
        // the views, so without this line none of the test pages would load.
        KitNetworkAccessManager::allowForTesting(QHostAddress::LocalHost, quint16(port));
        quick.window().resize(420, 320);
    }

    QString address(const char* path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
    }

    // Gives null as long as the view has made no engine, which is how a refused address shows.
    static QObject* engineOf(QQuickItem* view) { return view->property("engineView").value<QObject*>(); }

    bool waitLoaded(QQuickItem* view)
    {
        return QTest::qWaitFor(
                [&] {
                    // An engine that has not begun is not loading either, so the progress must
                    // also be 100. A refused address reaches this state too, so callers still have
                    // to check the page or the servers.
                    QObject* engine = engineOf(view);
                    return engine && !engine->property("loading").toBool()
                            && engine->property("loadProgress").toInt() == 100;
                },
                loadTimeout);
    }

    // Runs `script` in the isolated world (page scripts may be off) and returns its result.
    QVariant evaluate(QQuickItem* view, const QString& script)
    {
        // runJavaScript answers later through a script callback, so a small QML item makes the
        // call and keeps the answer. A new item for each call starts with done at false, so an
        // earlier answer cannot be taken for this one.
        QQuickItem* runner =
                make("Item { property var engine; property var result; property bool done: false\n"
                     "  function run(script) { engine.runJavaScript(script, 1, function (r) { result = r; "
                     "done = true }) } }",
                        {{"engine", QVariant::fromValue(engineOf(view))}});
        // A QML function with untyped parameters takes QVariant arguments, so the string is passed
        // as one.
        QMetaObject::invokeMethod(runner, "run", Q_ARG(QVariant, script));
        if (!QTest::qWaitFor([&] { return runner->property("done").toBool(); }, loadTimeout))
            return QStringLiteral("(no answer)");
        return runner->property("result");
    }

    void screenshot(const QString& name)
    {
        // A page that has loaded is not yet a page that has been drawn, so the engine gets a
        // moment to put its frame into the window.
        QTest::qWait(300);
        const QString folder = QStringLiteral(RAVIX_GALLERY_DIR);
        QDir().mkpath(folder);
        quick.window().grabWindow().save(QDir(folder).filePath(name));
    }

    QHttpServer server;
    int port = 0;
    // GoogleTest makes a new fixture for each test, so this starts at 0 every time.
    int pageRequests = 0;
};

} // namespace

TEST_F(WebEngineTest, BasicWebViewLoadsAPageFromALocalServer)
{
    QQuickItem* view = make("BasicWebView { width: 420; height: 320 }", {{"url", address("/page")}});
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitLoaded(view));
    EXPECT_EQ(pageRequests, 1);
    EXPECT_EQ(view->property("pageUrl").toUrl(), QUrl(address("/page")));
    // The title reaches the view separately from the load state, so it gets a wait of its own.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->property("pageTitle").toString() == "ran"; }, 5000))
            << "its scripts run";
    screenshot("web-basic-page.png");
}

// A server that takes the connection and the request and never answers: the view stops the load once 60 s
// have passed on the kit's clock, not before.
TEST_F(WebEngineTest, BasicWebViewStopsALoadAfterSixtySeconds)
{
    // A bare TCP server accepts the connection but writes no HTTP answer, so the load stays open
    // until something stops it.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // This server has its own port, which must be allowed as well; otherwise the load would be
    // refused at once instead of hanging.
    KitNetworkAccessManager::allowForTesting(QHostAddress::LocalHost, silent.serverPort());
    // Keeps the connections open. The sockets are children of `silent`, which is declared earlier
    // and so destroyed later. Deleting a child takes it out of its parent, so no socket is deleted
    // twice.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    QByteArray received;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = silent.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead,
                    [&received, socket] { received += socket->readAll(); });
            held.emplace_back(socket);
        }
    });
    platform::VirtualClock clock;
    // The virtual clock is in place only while the view is made. The view keeps using it
    // afterwards, as the advances below show, while whatever is made later gets the usual clock
    // again.
    RequestTimeout::useClock(&clock);
    QQuickItem* view = make("BasicWebView { width: 420; height: 320 }",
            {{"url", QStringLiteral("http://127.0.0.1:%1/slow").arg(silent.serverPort())}});
    RequestTimeout::useClock(nullptr);
    ASSERT_NE(view, nullptr);
    // Time may move only once the request has arrived, so that the load being stopped is one that
    // truly waits for an answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.contains("GET /slow"); }, loadTimeout));
    ASSERT_TRUE(view->property("loading").toBool());

    // Goes to 59,999 ms, one short of the limit. Handling the pending events then gives a stop
    // that came too early the chance to show.
    clock.advance(RequestTimeout::timeout - std::chrono::milliseconds(1));
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->property("loading").toBool()) << "stopped before its time";
    clock.advance(std::chrono::milliseconds(1));
    // The clock reaches exactly 60 s above, but the engine reports the stop through the event
    // loop, so this waits in real time.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->property("loading").toBool(); }, loadTimeout));
}

TEST_F(WebEngineTest, BasicWebViewRefusesFileAddresses)
{
    QQuickItem* direct = make("BasicWebView { width: 200; height: 100 }", {{"url", "file:///etc/hostname"}});
    ASSERT_NE(direct, nullptr);
    // There is no signal for something that does not happen, so the test allows some time in which
    // an engine could still appear.
    QTest::qWait(200);
    EXPECT_EQ(engineOf(direct), nullptr); // no engine, nothing loaded

    QQuickItem* leaving = make("BasicWebView { width: 200; height: 100 }", {{"url", address("/leave")}});
    ASSERT_NE(leaving, nullptr);
    ASSERT_TRUE(waitLoaded(leaving));
    // Well past the 50 ms and 100 ms at which the page makes its two attempts.
    QTest::qWait(1500); // the page's own attempts to go to a file
    EXPECT_EQ(leaving->property("pageUrl").toUrl(), QUrl(address("/leave")));
    // Asks the page itself as well, so the result does not rest only on the address the view
    // reports.
    EXPECT_EQ(evaluate(leaving, "location.href").toString(), address("/leave"));
}

// A page's requests reach only the internet, as the kit's images do: images, frames, a script's fetch and
// a redirect naming loopback in its forms, names that resolve to loopback, the LAN or the metadata address,
// over http and https, and a main frame on such a name, all end without a connection to this machine. A
// page on a name whose address is allowed loads through the same proxy.
TEST_F(WebEngineTest, PagesReachOnlyTheInternet)
{
    // Listens on loopback like `server`, but its port is never passed to allowForTesting. A
    // request that gets through to this machine on that port raises `accepted`.
    QTcpServer forbidden;
    ASSERT_TRUE(forbidden.listen(QHostAddress::LocalHost));
    int accepted = 0;
    QObject::connect(&forbidden, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = forbidden.nextPendingConnection()) {
            ++accepted;
            socket->setParent(&forbidden);
        }
    });
    // Puts the real lookup back in a destructor, so that it also happens when an ASSERT leaves the
    // test early.
    struct LookupReset
    {
        ~LookupReset() { KitNetworkAccessManager::setLookupForTesting({}); }
    } lookupReset;
    KitNetworkAccessManager::setLookupForTesting(
            [](const QString& host, QObject* context, std::function<void(const QList<QHostAddress>&)> done) {
                const QMap<QString, QList<QHostAddress>> names = {{"site.test", {QHostAddress::LocalHost}},
                        {"loopback.test", {QHostAddress::LocalHost}},
                        {"lan.test", {QHostAddress("192.168.1.20")}},
                        {"metadata.test", {QHostAddress("169.254.169.254")}},
                        {"2130706433", {QHostAddress::LocalHost}}};
                // The answer is queued rather than given inside the call, as a real lookup would
                // do it. It is bound to `context`, so it is dropped if that object is gone by
                // then.
                QMetaObject::invokeMethod(
                        context, [done = std::move(done), found = names.value(host)] { done(found); },
                        Qt::QueuedConnection);
            });
    // Addresses built here carry the port of `forbidden`, so those that lead to loopback would be
    // counted if they connected.
    const auto at = [&](const char* scheme, const char* host, const char* path) {
        return QStringLiteral("%1://%2:%3%4")
                .arg(QLatin1String(scheme), QLatin1String(host))
                .arg(forbidden.serverPort())
                .arg(QLatin1String(path));
    };
    int redirects = 0;
    // The first step goes to the allowed server and only the answer points to the forbidden one,
    // so the target of a redirect has to be checked too.
    server.route("/to-loopback", [&] {
        ++redirects;
        QHttpServerResponse response(QHttpServerResponse::StatusCode::Found);
        response.setHeader("Location", at("http", "127.0.0.1", "/redirected").toLatin1());
        return response;
    });
    QString body = QStringLiteral("<p>Pictures</p><img src='/to-loopback'>");
    // Each target is tried both as a picture and as a frame, and arg fills both places of %1. The
    // last one is the loopback address in its IPv4-mapped IPv6 form.
    for (const QString& target : {at("http", "127.0.0.1", "/a"), at("http", "loopback.test", "/b"),
                 at("https", "loopback.test", "/c"), at("http", "2130706433", "/d"),
                 at("http", "lan.test", "/e"), at("http", "metadata.test", "/f"),
                 at("http", "[::ffff:127.0.0.1]", "/g")})
        body += QStringLiteral("<img src='%1'><iframe src='%1'></iframe>").arg(target);
    // The load event comes when the page's pictures and frames have finished or failed, so the
    // title 'settled' tells the test that they have all been tried.
    body += QStringLiteral("<script>fetch('%1').catch(() => {});"
                           "window.addEventListener('load', () => document.title = 'settled');</script>")
                    .arg(at("http", "loopback.test", "/fetched"));
    server.route("/names", [body] { return QHttpServerResponse("text/html", body.toUtf8()); });

    QQuickItem* view = make("BasicWebView { width: 420; height: 320 }", {{"url", address("/names")}});
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->property("pageTitle").toString() == "settled"; },
            loadTimeout));
    EXPECT_EQ(accepted, 0);
    // The redirect was fetched once, which shows that the picture request did go out and that its
    // second step was the one that ended.
    EXPECT_EQ(redirects, 1);
    QQuickItem* direct =
            make("BasicWebView { width: 420; height: 320 }", {{"url", at("http", "loopback.test", "/main")}});
    ASSERT_NE(direct, nullptr);
    // A main frame that is refused still ends its load, so this only waits; the count of
    // connections is checked at the end.
    ASSERT_TRUE(waitLoaded(direct));
    // A name is looked up by the proxy: one whose address is allowed loads.
    QQuickItem* named = make("BasicWebView { width: 420; height: 320 }",
            {{"url", QStringLiteral("http://site.test:%1/page").arg(port)}});
    ASSERT_NE(named, nullptr);
    ASSERT_TRUE(
            QTest::qWaitFor([&] { return named->property("pageTitle").toString() == "ran"; }, loadTimeout));
    // site.test and loopback.test resolve to the same address and differ in port here, so it is
    // the address with its port that decides, not the name. The one request is from the view on
    // site.test.
    EXPECT_EQ(pageRequests, 1);
    EXPECT_EQ(accepted, 0);
}

TEST_F(WebEngineTest, HtmlWebViewerRunsNoScriptAndGetsItsFontsFromTheKit)
{
    // If the script in the fragment ran, it would change the title and replace the whole body, so
    // either check below would notice. The title property holds markup on purpose.
    QQuickItem* view = make(R"(
        HTMLWebViewer {
            width: 420; height: 320
            htmlStr: "<p id='body'>Body text</p><script>document.title = 'ran'; document.body.innerHTML = 'gone';</script>"
            title: "<b>Title</b>"
            description: "Description & more"
            color: "#444444"; titleColor: "#111111"; descriptionColor: "#888888"; dividerColor: "#dddddd"
            spacing: 10; margin: 12
        })",
            {{"font", QVariant::fromValue(FontTokens::regular13())},
                    {"titleFont", QVariant::fromValue(FontTokens::semiBold16())},
                    {"descriptionFont", QVariant::fromValue(FontTokens::regular12())}});
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitLoaded(view));
    // The tags come back as text, so the title was escaped on its way into the page.
    EXPECT_EQ(evaluate(view, "document.querySelector('.title').textContent").toString(), "<b>Title</b>");
    EXPECT_EQ(evaluate(view, "document.getElementById('body').textContent").toString(), "Body text");
    EXPECT_NE(evaluate(view, "document.title").toString(), "ran");
    // A browser fetches a declared face only when text needs it, and does so after the page is up.
    // The test therefore polls for the status 'loaded' rather than for the mere presence of the
    // face.
    const bool fontLoaded = QTest::qWaitFor(
            [&] {
                return evaluate(view,
                        "Array.from(document.fonts).some(f => f.family.indexOf('Pretendard') >= 0 && "
                        "f.status === "
                        "'loaded')")
                        .toBool();
            },
            loadTimeout);
    EXPECT_TRUE(fontLoaded);
}

TEST_F(WebEngineTest, HtmlViewerFindsItsFontFileBesideThePage)
{
    QQuickItem* view = make(R"(
        HTMLViewer {
            width: 420; height: 320
            htmlStr: "<p>Body text with the kit's own face</p><img src='file:///usr/share/pixmaps/debian-logo.png'>"
            fontType: 7
            textSize: 15
            title: "Notice"
            description: "Today"
            descriptionColor: "#888888"; dividerColor: "#dddddd"
            spacing: 8; margin: 12
        })");
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitLoaded(view));
    // The viewer page declares its family under the face's own name and gives a relative file
    // address, so this status also shows that the address resolved. The number 7 given as fontType
    // has to come out as Pretendard-Regular.
    const bool fontLoaded = QTest::qWaitFor(
            [&] {
                return evaluate(view,
                        "Array.from(document.fonts).some(f => f.family.indexOf('Pretendard-Regular') >= 0 && "
                        "f.status "
                        "=== 'loaded')")
                        .toBool();
            },
            loadTimeout);
    EXPECT_TRUE(fontLoaded);
    EXPECT_EQ(evaluate(view, "document.images[0].naturalWidth").toInt(), 0); // the file image never loads
}

TEST_F(WebEngineTest, TheKitsSchemeServesOnlyTheBundlesFontsAndPages)
{
    // The page's content does not matter here; it gives the probes a page with the kit's own
    // origin to start from.
    QQuickItem* view = make("HTMLWebViewer { width: 200; height: 100; htmlStr: \"<p>x</p>\" }",
            {{"font", QVariant::fromValue(FontTokens::regular13())},
                    {"titleFont", QVariant::fromValue(FontTokens::regular13())},
                    {"descriptionFont", QVariant::fromValue(FontTokens::regular13())}});
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitLoaded(view));
    // Loads `address` as a style sheet (.css) or as a font face (anything else) from the page's own origin.
    const auto probe = [&](const QString& address) {
        // The script only starts the load and ends in "0" so that it returns at once; the outcome
        // is left in window.answer. Each evaluate call uses the same isolated world, so later
        // calls can read that variable. It is set to null first so that the answer of the previous
        // probe is not read again. The address stands between single quotes and must not contain
        // one.
        evaluate(view,
                "window.answer = null; (function (url) {"
                "if (url.endsWith('.css')) { const l = document.createElement('link'); l.rel = 'stylesheet';"
                "  l.onload = () => window.answer = 'loaded:' + l.sheet.cssRules.length;"
                "  l.onerror = () => window.answer = 'failed'; l.href = url; document.head.appendChild(l); }"
                "else { new FontFace('probe', 'url(' + url + ')').load()"
                "  .then(() => window.answer = 'loaded').catch(() => window.answer = 'failed'); }"
                "})('" + address
                        + "'); 0");
        QVariant answer;
        // A null in the page arrives as a null QVariant, so this asks again until one of the
        // handlers has written its text.
        const bool answered = QTest::qWaitFor(
                [&] { return !(answer = evaluate(view, "window.answer")).isNull(); }, loadTimeout);
        return answered ? answer.toString() : QStringLiteral("(no answer)");
    };
    struct Case
    {
        const char* name;
        QString address;
        bool served;
    };
    // The refused cases cover unknown names, another host and two ways to climb out of the folder.
    // In EscapedPath the slashes are written as %2F, so URL parsing does not fold the dots away,
    // whereas UpwardPath spells them out.
    const Case cases[] = {
            {"FamilySheet", "ravix-kit://app/fonts/pretendard.css", true},
            {"FaceFile", "ravix-kit://app/fonts/Pretendard-Regular.ttf", true},
            {"UnknownFace", "ravix-kit://app/fonts/Passwords.ttf", false},
            {"EscapedPath", "ravix-kit://app/fonts/..%2F..%2F..%2Fetc%2Fpasswd", false},
            {"UpwardPath", "ravix-kit://app/fonts/../Assets/Colors.json", false},
            {"OtherHost", "ravix-kit://elsewhere/fonts/pretendard.css", false},
            {"UnknownSheet", "ravix-kit://app/fonts/secret.css", false},
    };
    for (const Case& c : cases) {
        const QString answer = probe(c.address);
        // For a style sheet the answer carries its number of rules, so pretendard.css must hold
        // exactly five; adding or removing a rule there changes this text. A font file has no such
        // count.
        const QString expected = c.served ? (c.address.endsWith(".css") ? "loaded:5" : "loaded") : "failed";
        EXPECT_EQ(answer, expected) << c.name;
    }
}

TEST_F(WebEngineTest, GalleryInBothLanguages)
{
    // The two viewers are 200 and 260 high, 460 together, so the usual window height of 320 would
    // cut the picture off.
    quick.window().resize(420, 480);
    for (const char* language : {"en", "ko"}) {
        // The language is set before the page is made, so that its bindings read their texts in
        // this language from the start.
        Localization::setLanguage(QString::fromLatin1(language));
        // The localized texts may hold line breaks, which HTML would show as plain blanks, so they
        // are turned into <br> before they go into the fragment.
        QQuickItem* page = make(R"(
            Column {
                width: 420
                HTMLViewer {
                    objectName: "viewer"
                    width: 420; height: 200
                    htmlStr: "<p>" + Design.localized("Popup_Network_Error").replace("\n", "<br>") + "</p>"
                    fontType: 7; textSize: 14
                    title: Design.localized("Tab_Notice"); titleSize: 18; titlePadding: 4
                    description: "2024.05.01"; descriptionSize: 12; descriptionPadding: 8
                    descriptionColor: "#888888"; dividerColor: "#dddddd"; spacing: 12; margin: 16
                }
                HTMLWebViewer {
                    objectName: "webViewer"
                    width: 420; height: 260
                    htmlStr: "<p>" + Design.localized("Popup_Disconnect").replace("\n", "<br>") + "</p><ul><li>OpenVPN</li><li>IKEv2</li></ul>"
                    font: Tokens.regular13; color: Tokens.gray70
                    title: Design.localized("Tab_Service"); titleFont: Tokens.semiBold16; titleColor: Tokens.gray70; titlePadding: 4
                    description: Design.localized("Homepage"); descriptionFont: Tokens.regular12; descriptionColor: Tokens.gray40
                    descriptionPadding: 8; dividerColor: Tokens.gray20; spacing: 12; margin: 16
                }
            })");
        ASSERT_NE(page, nullptr);
        // Each viewer loads its own page, so both must be ready before the picture is taken.
        ASSERT_TRUE(waitLoaded(part(page, "viewer")));
        ASSERT_TRUE(waitLoaded(part(page, "webViewer")));
        screenshot(QStringLiteral("web-%1.png").arg(QLatin1String(language)));
        // Removes this page from the window, so that it does not show in the picture for the next
        // language.
        delete page;
    }
    // The language is not part of the fixture and would stay set for the tests that run after this
    // one.
    Localization::setLanguage({});
}

} // namespace ravix::test
