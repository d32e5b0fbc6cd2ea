// A notice body two ways, side by side, on the same machine: parsed and laid out in the window's own
// process at once (what the notice view did with every body its old source bounder let through whole),
// and through the notice view as it is (HtmlTextView: parsed and bounded in ravix-html-bounds, built and
// laid out here), in a window that draws it. For each body: the in-process parse and layout times, or how
// that ended when it did not (a crash, or no end within the cap); for the view, seen first (the body new
// to the helper) and again (its answer cached): the time until the body is built, drawn (the part in the
// window; the rest is drawn a band per frame after, in the time watched) and its images are in place or
// refused, and the longest time the window's event loop did not answer meanwhile (beside
// the loop's idle figure, measured first on the same machine), with the window thread's own CPU time in
// its busiest gap (the rest of a stall is the machine's load); the process's peak resident memory over
// that time; whether the body was shown in part or not at all. Each in-process measurement runs in a
// process of its own, ended at the cap. Images come from an HTTPS server on 127.0.0.1 in this process, on a
// thread of its own (its certificate made at start and trusted by this process only).
//
//   notice_body_benchmark [--rounds N] [--cap SECONDS] [--only NAME,...]   every body (or those named),
//                                                                          N rounds each (3); cap 30 s
//   notice_body_benchmark --in-process NAME              one in-process run (used by the line above)

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QImage>
#include <QSslConfiguration>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextDocument>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Design/images/KitNetwork.h"
#include "Design/text/HtmlTextView.h"
#include "Design/tokens/FontTokens.h"
#include "tools/backend_sim/HttpsServer.h"
#include "tools/backend_sim/SelfSignedCertificate.h"

namespace {

namespace tools = ravix::tools;

struct Body
{
    const char* name;
    std::function<QString()> html;
};

QString repeated(const char* unit, int times)
{
    return QString::fromLatin1(unit).repeated(times);
}

// The image server's address, https://127.0.0.1:<port>, once it listens.
QString& imageBase()
{
    static QString base;
    return base;
}

QString image(const QString& path, const QString& attributes = {})
{
    return QStringLiteral("<img %1 src=\"%2%3\">").arg(attributes, imageBase(), path);
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// 4096 × 4096 black pixels, 16 megapixels: the largest image the view accepted, 49 KiB as a PNG.
const QByteArray& pngBomb()
{
    static const QByteArray bytes = [] {
        QImage image(4096, 4096, QImage::Format_RGB32);
        image.fill(Qt::black);
        return encoded(image, "PNG");
    }();
    return bytes;
}

// 4096 × 4096 grey pixels in one channel, and 4 × 1,000,000: the forms a hostile image host sends.
const QByteArray& greyBomb()
{
    static const QByteArray bytes = [] {
        QImage image(4096, 4096, QImage::Format_Grayscale8);
        image.fill(Qt::gray);
        return encoded(image, "PNG");
    }();
    return bytes;
}

const QByteArray& tallImage()
{
    static const QByteArray bytes = [] {
        QImage image(4, 1000000, QImage::Format_Grayscale8);
        image.fill(Qt::darkGray);
        return encoded(image, "PNG");
    }();
    return bytes;
}

// A small SVG whose drawing repeats one shape 8^6 times through nested <use>.
QByteArray svgBomb()
{
    QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                     "width=\"64\" height=\"64\"><defs><g id=\"g0\"><rect width=\"1\" height=\"1\"/></g>";
    for (int level = 1; level <= 6; ++level) {
        svg += "<g id=\"g" + QByteArray::number(level) + "\">";
        for (int i = 0; i < 8; ++i)
            svg += "<use xlink:href=\"#g" + QByteArray::number(level - 1) + "\"/>";
        svg += "</g>";
    }
    return svg + "</defs><use xlink:href=\"#g6\"/></svg>";
}

tools::Answer answerFor(const QByteArray& path)
{
    const auto ok = [](const char* type, QByteArray body) {
        return tools::Answer{200, {{"Content-Type", type}}, std::move(body), {}, false};
    };
    if (path.startsWith("/bomb/"))
        return ok("image/png", pngBomb());
    if (path.startsWith("/grey/"))
        return ok("image/png", greyBomb());
    if (path == "/tall.png")
        return ok("image/png", tallImage());
    if (path == "/small.png") {
        static const QByteArray small = [] {
            QImage image(8, 8, QImage::Format_RGB32);
            image.fill(Qt::red);
            return encoded(image, "PNG");
        }();
        return ok("image/png", small);
    }
    if (path.startsWith("/wide/")) {
        static const QByteArray wide = [] {
            QImage image(600, 150, QImage::Format_RGB32);
            image.fill(Qt::blue);
            return encoded(image, "PNG");
        }();
        return ok("image/png", wide);
    }
    if (path == "/nested-use.svg") {
        static const QByteArray svg = svgBomb();
        return ok("image/svg+xml", svg);
    }
    return tools::Answer{404, {}, "missing", {}, false};
}

// A notice as a backend writes one: headings, paragraphs, a list, a small table, a link.
QString ordinaryNotice()
{
    QString html = "<p><b>Service maintenance</b></p>";
    for (int i = 1; i <= 8; ++i)
        html += QStringLiteral("<p>%1. Connections may drop for a few minutes while the servers restart. "
                               "Please connect again once the work is done.</p>")
                        .arg(i);
    html += "<ul><li>Who: every static IP service</li><li>When: 02:00 to 04:00</li></ul>"
            "<table border=1 cellpadding=4><tr><th>Region</th><th>Time</th></tr>"
            "<tr><td>Seoul</td><td>02:00</td></tr><tr><td>Busan</td><td>03:00</td></tr></table>"
            "<p><a href=\"https://ravix.example/notice\">Read more</a></p>";
    return html;
}

const std::vector<Body>& bodies()
{
    static const std::vector<Body> all{
            {"ordinary-3KiB", ordinaryNotice},
            {"preformatted",
                    [] { return QString("<p>Run:</p><pre>ravix --version\n  1.0</pre><code>x</code>"); }},
            {"combining-100000", [] { return "a" + QString(100000, QChar(0x0301)); }},
            {"combining-30-each", [] { return ("a" + QString(30, QChar(0x0301))).repeated(2000); }},
            {"entities-bad-600", [] { return repeated("&#99999999999;", 600); }},
            {"entities-10FFFF-1e5", [] { return repeated("&#x10FFFF;", 100000); }},
            {"hr-10000", [] { return repeated("<hr>", 10000); }},
            {"br-10000", [] { return repeated("<br>", 10000); }},
            {"img-width-1e6", [] { return image("/missing.png", "width=1000000"); }},
            {"data-image-3.9MB",
                    [] { return "<img src=\"data:image/png;base64," + QString(3900 * 1024, 'A') + "\">"; }},
            {"png-4096x4096", [] { return image("/bomb/0.png"); }},
            {"svg-nested-use", [] { return image("/nested-use.svg"); }},
            {"png-4096x4096-50",
                    [] {
                        QString html;
                        for (int i = 0; i < 50; ++i)
                            html += image(QStringLiteral("/bomb/%1.png").arg(i));
                        return html;
                    }},
            // Text, then an image wider than the rest of its line, then text: each image goes under its
            // words on a line of its own.
            {"text-image-text-50",
                    [] {
                        QString html;
                        for (int i = 0; i < 50; ++i)
                            html += "Words before the picture " + image(QStringLiteral("/wide/%1.png").arg(i))
                                    + " and after it. ";
                        return "<p>" + html + "</p>";
                    }},
            {"paragraphs-64KiB",
                    [] {
                        QString html;
                        while (html.size() < 64 * 1024)
                            html += "<p>A long notice line that goes on and on, <b>again</b> and again.</p>";
                        return html;
                    }},
            {"spaced-tables-25", [] { return repeated("< table>< tr>< td>", 25) + "core"; }},
            {"cellpadding-1e8",
                    [] { return QString("<table cellpadding=100000000><tr><td>core</td></tr></table>"); }},
            {"tables-3000", [] { return repeated("<table><tr><td>", 3000) + "core"; }},
            {"colspan-30x60000",
                    [] {
                        return "<table><tr>" + repeated("<td colspan=60000>core</td>", 30) + "</tr></table>";
                    }},
            {"bold-21000", [] { return repeated("<b>", 21000) + "core"; }},
            {"bidi-overrides",
                    [] {
                        return QString::fromUtf8("\u202Eabc \u202Ddef \u202C\u2067gh\u2069 ").repeated(4000);
                    }},
            {"font-sizes-2000",
                    [] {
                        QString html;
                        for (int i = 0; i < 2000; ++i)
                            html += QStringLiteral("<span style=\"font-size:%1pt\">x</span>")
                                            .arg(8 + i * 0.04);
                        return html;
                    }},
            {"font-families-1800",
                    [] {
                        QString html;
                        for (int i = 0; i < 1800; ++i)
                            html += QStringLiteral("<span style=\"font-family:'Nf%1'\">x</span>").arg(i);
                        return html;
                    }},
            // Every run inherits eight family names of 100 characters: about 11.5 MB once bounded.
            {"structure-11MB",
                    [] {
                        QStringList families;
                        for (int i = 0; i < 8; ++i)
                            families << "'" + QString(100, QChar('a' + i)) + "'";
                        return "<p style=\"font-family:" + families.join(',') + "\">"
                                + repeated("<b>x</b>x", 3300) + "</p>";
                    }},
            {"grey-4096x4096-60",
                    [] {
                        QString html;
                        for (int i = 0; i < 60; ++i)
                            html += image(QStringLiteral("/grey/%1.png").arg(i));
                        return html;
                    }},
            {"img-4x1000000",
                    [] { return "<p>Before the image.</p>" + image("/tall.png") + "<p>After it.</p>"; }},
            {"images-10000",
                    [] {
                        QString html;
                        for (int i = 0; i < 10000; ++i)
                            html += QStringLiteral("<img src=\"https://127.0.0.1:9/%1.png\">").arg(i);
                        return html;
                    }},
    };
    return all;
}

const Body* bodyNamed(const QString& name)
{
    for (const Body& body : bodies())
        if (name == QLatin1String(body.name))
            return &body;
    return nullptr;
}

// In this process, as the old view did: "parse <ms> layout <ms>" on standard output.
int inProcess(const Body& body)
{
    const QString html = body.html().left(64 * 1024); // the old source bound
    QTextDocument document;
    QElapsedTimer timer;
    timer.start();
    document.setHtml(html);
    const qint64 parse = timer.restart();
    document.setTextWidth(300);
    (void)document.size();
    std::printf("parse %lld layout %lld\n", static_cast<long long>(parse),
            static_cast<long long>(timer.elapsed()));
    return 0;
}

struct InProcessResult
{
    QString text; // "120 + 35 ms", "crashed", "> 30 s"
};

InProcessResult runInProcess(const Body& body, int capSeconds)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--in-process", QString::fromLatin1(body.name)});
    if (!child.waitForFinished(capSeconds * 1000)) {
        child.kill();
        child.waitForFinished();
        return {QStringLiteral("> %1 s").arg(capSeconds)};
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return {QStringLiteral("crashed")};
    const QList<QByteArray> words = child.readAllStandardOutput().simplified().split(' ');
    return {QStringLiteral("%1 + %2 ms")
                    .arg(QString::fromLatin1(words.value(1)), QString::fromLatin1(words.value(3)))};
}

struct ViewResult
{
    qint64 readyMs = -1;
    qint64 longestStallMs = 0;
    qint64 longestWorkMs = 0; // the window's thread's own CPU time in its longest-working gap
    qint64 peakMiB = 0;
    QString shown;
};

// The process's peak resident memory starts again from what it holds now.
void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

qint64 peakMemoryMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() / 1024;
    return -1;
}

// The window's thread's CPU time, in ms.
qint64 threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The window's event loop's longest gap, seen by a 5 ms timer, from start() on; and of the gaps, the
// longest the window's thread spent working itself (its CPU time between two ticks): the rest of a gap is
// the time it waited for a processor the machine's load did not give it.
class StallWatch
{
public:
    StallWatch()
    {
        m_ticker.setInterval(5);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_lastCpu = threadCpuMs();
        m_longest = 0;
        m_longestCpu = 0;
        m_ticker.start();
    }
    qint64 elapsed() const { return m_clock.elapsed(); }
    qint64 longest()
    {
        tick();
        return m_longest;
    }
    qint64 longestWork() const { return m_longestCpu; }

private:
    void tick()
    {
        const qint64 now = m_clock.elapsed();
        const qint64 cpu = threadCpuMs();
        m_longest = std::max(m_longest, now - m_last);
        m_longestCpu = std::max(m_longestCpu, cpu - m_lastCpu);
        m_last = now;
        m_lastCpu = cpu;
    }
    QTimer m_ticker;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_lastCpu = 0;
    qint64 m_longest = 0;
    qint64 m_longestCpu = 0;
};

void runEventsFor(qint64 ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The loop's longest gap while the window shows and nothing else happens, and its own work in the
// busiest gap.
std::pair<qint64, qint64> idleStall(qint64 ms)
{
    StallWatch watch;
    watch.start();
    runEventsFor(ms);
    const qint64 longest = watch.longest();
    return {longest, watch.longestWork()};
}

// Through the notice view in the window, until the body is built and drawn and its images have arrived
// or failed.
ViewResult throughTheView(QQuickWindow& window, const QString& html)
{
    resetPeakMemory();
    auto* view = new ravix::HtmlTextView(window.contentItem());
    view->setWidth(300);
    // Drawn as the notice screen draws it: as high as its content.
    QObject::connect(view, &ravix::HtmlTextView::contentHeightChanged, view,
            [view] { view->setHeight(view->contentHeight()); });
    ViewResult result;
    StallWatch watch;
    watch.start();
    view->load(ravix::HtmlContentPage::make(html, ravix::FontTokens::regular13(), QColor("#333333"), 0,
            std::nullopt, std::nullopt));
    QEventLoop loop;
    QObject::connect(view, &ravix::HtmlTextView::isReadyChanged, &loop, &QEventLoop::quit);
    if (!view->isReady())
        loop.exec();
    while (view->pendingImages() > 0) {
        QEventLoop images;
        QObject::connect(view, &ravix::HtmlTextView::pendingImagesChanged, &images, &QEventLoop::quit);
        images.exec();
    }
    // Drawn on this thread as the window shows it, whatever render loop the platform has.
    (void)window.grabWindow();
    result.readyMs = watch.elapsed();
    runEventsFor(100);
    result.longestStallMs = watch.longest();
    result.longestWorkMs = watch.longestWork();
    result.peakMiB = peakMemoryMiB();
    result.shown = view->isFailed() ? QStringLiteral("not shown")
            : view->isCut()         ? QStringLiteral("in part")
                                    : QStringLiteral("whole");
    if (view->imagesLeftOut() > 0)
        result.shown += QStringLiteral(", %1 images left out").arg(view->imagesLeftOut());
    delete view;
    return result;
}

// "min / median / max"
QString spread(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return QStringLiteral("%1/%2/%3").arg(values.front()).arg(values[values.size() / 2]).arg(values.back());
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption rounds("rounds", "Runs of each body.", "n", "3");
    const QCommandLineOption cap("cap", "Seconds an in-process run may take.", "seconds", "30");
    const QCommandLineOption one("in-process", "One in-process run of a body.", "name");
    const QCommandLineOption only("only", "The bodies to run, by name, comma-separated.", "names");
    parser.addOptions({rounds, cap, one, only});
    parser.addHelpOption();
    parser.process(app);
    if (parser.isSet(one)) {
        const Body* body = bodyNamed(parser.value(one));
        return body ? inProcess(*body) : 2;
    }

    auto made = tools::SelfSignedCertificate::make(QHostAddress::LocalHost);
    if (!made)
        return 1;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(made->certificate);
    QSslConfiguration::setDefaultConfiguration(config);
    // The server stands for an image host on the internet: on a thread of its own, so that its work is not
    // counted as the window's.
    QThread serverThread;
    QObject serverAnchor;
    serverAnchor.moveToThread(&serverThread);
    serverThread.start();
    std::unique_ptr<tools::HttpsServer> server;
    quint16 serverPort = 0;
    QMetaObject::invokeMethod(
            &serverAnchor,
            [&] {
                server = std::make_unique<tools::HttpsServer>(made->certificate, made->key,
                        [](const tools::LoggedRequest& request) { return answerFor(request.path); });
                if (server->listen(QHostAddress::LocalHost, 0))
                    serverPort = server->serverPort();
            },
            Qt::BlockingQueuedConnection);
    const auto stopServer = qScopeGuard([&] {
        QMetaObject::invokeMethod(
                &serverAnchor, [&] { server.reset(); }, Qt::BlockingQueuedConnection);
        serverThread.quit();
        serverThread.wait();
    });
    if (!serverPort)
        return 1;
    imageBase() = QStringLiteral("https://127.0.0.1:%1").arg(serverPort);
    ravix::KitNetworkAccessManager::allowForTesting(QHostAddress::LocalHost, serverPort);
    const QStringList named = parser.value(only).split(',', Qt::SkipEmptyParts);

    QQuickWindow window;
    window.resize(320, 480);
    window.show();
    const int runs = std::max(1, parser.value(rounds).toInt());
    // Not measured: the server's images are made (on this thread), and the process's first TLS connection
    // and image load their libraries, which a member's application has done long before it shows a notice.
    (void)pngBomb();
    (void)greyBomb();
    (void)tallImage();
    throughTheView(window, image("/small.png"));
    const auto [idle, idleWork] = idleStall(2000);
    std::printf("idle: the event loop's longest gap over 2 s with the window shown: %lld ms (work %lld ms)\n",
            static_cast<long long>(idle), static_cast<long long>(idleWork));
    std::printf("%-20s %-18s %-36s %-36s %-8s %s\n", "body", "in process (old)",
            "first: built, stall, work ms", "again: built, stall, work ms", "peak MiB", "shown");
    int round = 0;
    for (const Body& body : bodies()) {
        if (!named.isEmpty() && !named.contains(QLatin1String(body.name)))
            continue;
        const InProcessResult old = runInProcess(body, parser.value(cap).toInt());
        std::vector<qint64> firstReady, firstStall, firstWork, againReady, againStall, againWork;
        qint64 peak = 0;
        QString shown;
        const QString html = body.html();
        for (int i = 0; i < runs; ++i) {
            // New to the helper (a comment of its own), then the same body again, its answer cached.
            const QString fresh = QStringLiteral("<!-- %1 -->").arg(++round) + html;
            for (const bool again : {false, true}) {
                const ViewResult now = throughTheView(window, fresh);
                (again ? againReady : firstReady).push_back(now.readyMs);
                (again ? againStall : firstStall).push_back(now.longestStallMs);
                (again ? againWork : firstWork).push_back(now.longestWorkMs);
                peak = std::max(peak, now.peakMiB);
                shown = now.shown;
            }
        }
        std::printf("%-20s %-18s %-36s %-36s %-8lld %s\n", body.name, qPrintable(old.text),
                qPrintable(spread(firstReady) + ", " + spread(firstStall) + ", " + spread(firstWork)),
                qPrintable(spread(againReady) + ", " + spread(againStall) + ", " + spread(againWork)),
                static_cast<long long>(peak), qPrintable(shown));
        std::fflush(stdout);
    }
    std::printf(
            "(view times in ms: min/median/max over %d runs; work: the window's thread's own CPU time in its "
            "busiest gap, the rest of a stall is waiting for a processor; peak RSS: the largest over them)\n",
            runs);
    return 0;
}
