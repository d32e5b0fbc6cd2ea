// Start-up of the application: the time from starting the process to the window's first frame, the CPU
// time its threads spent until then (a figure a busy machine disturbs less than the time), and the
// memory it holds (RSS and PSS, from /proc/<pid>/smaps_rollup) once it has sat idle on the login
// screen. Each run starts the application afresh (a new process, an empty data folder) against the
// backend simulator on 127.0.0.1; the figures are printed as min / median / max.
//
// Each is measured offscreen and under a real X server (Xvfb, which the benchmark starts on a free display
// of its own). Every round also starts the toolkit's floor, startup_reference (a bare Qt Quick window,
// built beside this program), and the table ends with the application's medians as a multiple of its; with
// --reference, another build's startup_benchmark (of the code before a change) runs in the rounds as well,
// and the table shows all of them side by side.
//
// With --web-view, each run then opens the receipt popup, whose web view starts the browser engine, and
// measures the memory again once the page has been shown for the same idle time.
//
//   startup_benchmark [--runs N] [--idle-seconds S] [--platform offscreen|xvfb|both] [--reference PATH]
//                     [--web-view] (5 runs, 3 s idle, both)

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "benchmarks/app/ProcessFigures.h"
#include "RAVIX/ApplicationMain.h"
#include "RAVIX/core/Common/AppServices.h"
#include "RAVIX/core/Navigation/NavigationManager.h"
#include "RAVIX/core/Popup/PopupType.h"
#include "RAVIX/core/Root/AppWindow.h"
#include "RAVIX/core/StartUp/MainApp.h"
#include "RAVIX/core/State/AppManager.h"
#include "tools/backend_sim/BackendSim.h"

Q_IMPORT_QML_PLUGIN(DesignPlugin)
Q_IMPORT_QML_PLUGIN(RAVIXPlugin)

namespace {

using ravix::bench::clockMs;
using ravix::bench::memoryKiB;

constexpr char kChildVariable[] = "RAVIX_STARTUP_BENCHMARK_IDLE_MS"; // set in the runs: the application side
constexpr char kWebPageVariable[] = "RAVIX_STARTUP_BENCHMARK_WEB_PAGE"; // --web-view: the page it shows

double monotonicMs()
{
    return clockMs(CLOCK_MONOTONIC);
}

// The first visible item under `root` named `name`, or nullptr.
QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    for (QQuickItem* child : root->childItems()) {
        if (!child->isVisible())
            continue;
        if (child->objectName() == name)
            return child;
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// Opens the receipt popup with its web view and, once the view's engine exists and the page has been
// shown for `idleMs`, prints "web-rss=<KiB> web-pss=<KiB>" and ends.
void measureWithWebView(ravix::MainApp& app, int idleMs)
{
    app.services().navigation.pushPopup(ravix::PopupType::reciept(qEnvironmentVariable(kWebPageVariable)));
    QQuickWindow* window = app.window().window();
    auto* poll = new QTimer(window);
    poll->setInterval(50);
    QObject::connect(poll, &QTimer::timeout, window, [window, poll, idleMs] {
        QQuickItem* page = findItem(window->contentItem(), QStringLiteral("receiptPage"));
        if (!page || !page->property("engineView").value<QObject*>())
            return;
        poll->stop();
        QTimer::singleShot(idleMs, [] {
            const auto [rss, pss] = memoryKiB();
            std::printf("web-rss=%ld web-pss=%ld\n", rss, pss);
            (void)std::fflush(stdout);
            QCoreApplication::quit();
        });
    });
    poll->start();
}

// The application side: the first frame's time on the monotonic clock and the process's CPU time then,
// and, once the login screen has been idle for a while, the memory; one line
// "frame=<ms> rss=<KiB> pss=<KiB> cpu=<ms>" and the end.
int runApplicationSide(int argc, char** argv)
{
    const int idleMs = qEnvironmentVariableIntValue(kChildVariable);
    return ravix::runApplication(argc, argv, [idleMs](ravix::MainApp& app) {
        auto* frame = new double(-1);
        auto* cpu = new double(-1);
        QQuickWindow* window = app.window().window();
        QObject::connect(
                window, &QQuickWindow::frameSwapped, window,
                [frame, cpu] {
                    if (*frame < 0) {
                        *frame = monotonicMs();
                        *cpu = clockMs(CLOCK_PROCESS_CPUTIME_ID);
                    }
                },
                Qt::DirectConnection);
        auto* poll = new QTimer(window);
        poll->setInterval(50);
        QObject::connect(poll, &QTimer::timeout, window, [&app, poll, frame, cpu, idleMs] {
            if (*frame < 0 || app.services().manager.rootView() != ravix::RootStatus::login)
                return;
            poll->stop();
            QTimer::singleShot(idleMs, [&app, frame, cpu, idleMs] {
                const auto [rss, pss] = memoryKiB();
                std::printf("frame=%.3f rss=%ld pss=%ld cpu=%.3f\n", *frame, rss, pss, *cpu);
                (void)std::fflush(stdout);
                delete frame;
                delete cpu;
                if (qEnvironmentVariableIsEmpty(kWebPageVariable))
                    QCoreApplication::quit();
                else
                    measureWithWebView(app, idleMs);
            });
        });
        poll->start();
    });
}

// The machine's load average over 1, 5 and 15 minutes, as /proc/loadavg has it.
std::string loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    const QList<QByteArray> words = file.readAll().split(' ');
    return words.size() >= 3 ? (words[0] + ' ' + words[1] + ' ' + words[2]).toStdString() : "?";
}

struct Run
{
    double firstFrameMs;
    double cpuMs; // negative: a build whose benchmark does not report it
    double rssMiB;
    double pssMiB;
    double webRssMiB = -1; // --web-view; negative: not measured
    double webPssMiB = -1;
};

std::string figure(std::vector<double> values)
{
    if (values.empty())
        return "-";
    std::sort(values.begin(), values.end());
    char text[64];
    (void)std::snprintf(text, sizeof text, "%.1f / %.1f / %.1f", values.front(), values[values.size() / 2],
            values.back());
    return text;
}

// An X server of the benchmark's own (Xvfb) for the runs under X; ends with the object.
class XServer
{
public:
    bool start()
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        // -displayfd 1: the server picks a free display and writes its number on its standard output.
        // -noreset: as under a desktop, whose other clients stay connected, the server does not reset itself
        // each time a run's application (its only client) ends, which would hold the next run's connection.
        m_process.start(QStringLiteral("Xvfb"),
                {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-noreset")});
        if (!m_process.waitForStarted(10'000))
            return false;
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10'000)) {}
        const QByteArray line = m_process.readLine().trimmed();
        bool ok = false;
        line.toInt(&ok);
        if (ok)
            m_display = QStringLiteral(":") + QString::fromLatin1(line);
        return ok;
    }

    ~XServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished();
        }
    }

    const QString& display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};

struct Platform
{
    QString name; // offscreen or xcb
    QString display;
};

struct Program
{
    QString label;
    QString path;            // a startup_benchmark, whose application side runs, or the bare window
    bool application = true; // started with the backend's options
};

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(kChildVariable))
        return runApplicationSide(argc, argv);

    QCoreApplication app(argc, argv);
    int runs = 5;
    int idleSeconds = 3;
    QString platforms = QStringLiteral("both");
    QString reference;
    QStringList arguments = app.arguments();
    const bool webView = arguments.removeAll(QStringLiteral("--web-view")) > 0;
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--runs"))
            runs = std::max(1, arguments[i + 1].toInt());
        else if (arguments[i] == QLatin1String("--idle-seconds"))
            idleSeconds = std::max(0, arguments[i + 1].toInt());
        else if (arguments[i] == QLatin1String("--platform"))
            platforms = arguments[i + 1];
        else if (arguments[i] == QLatin1String("--reference"))
            reference = arguments[i + 1];
    }

    ravix::tools::BackendSim sim;
    if (!sim.start()) {
        (void)std::fprintf(stderr, "startup_benchmark: backend_sim: %s\n", qPrintable(sim.error()));
        return 1;
    }
    QTemporaryDir work;
    QFile ca(work.filePath(QStringLiteral("backend-ca.pem")));
    if (!ca.open(QIODevice::WriteOnly) || ca.write(sim.caCertificate().toPem()) <= 0)
        return 1;
    ca.close();

    std::vector<Platform> chosen;
    XServer x;
    if (platforms == QLatin1String("offscreen") || platforms == QLatin1String("both"))
        chosen.push_back({QStringLiteral("offscreen"), {}});
    if (platforms == QLatin1String("xvfb") || platforms == QLatin1String("both")) {
        if (!x.start()) {
            (void)std::fprintf(stderr, "startup_benchmark: Xvfb did not start (package xvfb)\n");
            return 1;
        }
        chosen.push_back({QStringLiteral("xcb"), x.display()});
    }
    if (chosen.empty()) {
        (void)std::fprintf(stderr, "startup_benchmark: --platform offscreen|xvfb|both\n");
        return 2;
    }
    // The bare window is the last: the ratios are to it.
    std::vector<Program> programs{{QStringLiteral("this build"), QCoreApplication::applicationFilePath()}};
    if (!reference.isEmpty())
        programs.push_back({QStringLiteral("reference"), reference});
    programs.push_back({QStringLiteral("bare window"),
            QCoreApplication::applicationDirPath() + QStringLiteral("/startup_reference"), false});

    // One run: a new process with an empty home against the simulator, its figures or nothing.
    int counter = 0;
    const auto measure = [&](const Program& program, const Platform& platform) -> std::optional<Run> {
        const QString home = work.filePath(QStringLiteral("run-%1").arg(counter++));
        QDir().mkpath(home + QStringLiteral("/runtime"));
        QFile::setPermissions(home + QStringLiteral("/runtime"),
                QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kChildVariable), QString::number(idleSeconds * 1000));
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
        environment.insert(QStringLiteral("RAVIX_NETD_SOCKET"), home + QStringLiteral("/no-netd.socket"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform.name);
        if (webView) {
            environment.insert(QString::fromLatin1(kWebPageVariable),
                    sim.baseUrl().toString() + QStringLiteral("/receipt"));
            environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1")); // root
        }
        if (platform.display.isEmpty())
            environment.remove(QStringLiteral("DISPLAY"));
        else
            environment.insert(QStringLiteral("DISPLAY"), platform.display);

        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        const double started = monotonicMs();
        child.start(program.path,
                program.application ? QStringList{QStringLiteral("--backend-url"), sim.baseUrl().toString(),
                        QStringLiteral("--backend-ca"), ca.fileName()}
                                    : QStringList{});
        // The simulator answers from this process's event loop, so it runs while the application does.
        QEventLoop loop;
        QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60'000 + idleSeconds * 1000, &loop, &QEventLoop::quit);
        if (child.state() != QProcess::NotRunning)
            loop.exec();
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished();
            (void)std::fprintf(stderr, "startup_benchmark: %s did not end:\n%s\n%s\n",
                    qPrintable(program.label), child.readAllStandardOutput().constData(),
                    child.readAllStandardError().right(4000).constData());
            return std::nullopt;
        }
        const QByteArray out = child.readAllStandardOutput();
        double frame = -1;
        long rss = -1;
        long pss = -1;
        double cpu = -1;
        const qsizetype at = out.lastIndexOf("frame=");
        if (at < 0
                || std::sscanf(out.constData() + at, "frame=%lf rss=%ld pss=%ld cpu=%lf", &frame, &rss, &pss,
                           &cpu)
                        < 3) {
            (void)std::fprintf(stderr, "startup_benchmark: %s printed no figures:\n%s\n%s\n",
                    qPrintable(program.label), out.constData(),
                    child.readAllStandardError().right(4000).constData());
            return std::nullopt;
        }
        Run run{frame - started, cpu, static_cast<double>(rss) / 1024.0, static_cast<double>(pss) / 1024.0};
        const int webAt = out.lastIndexOf("web-rss=");
        long webRss = -1;
        long webPss = -1;
        if (webAt >= 0
                && std::sscanf(out.constData() + webAt, "web-rss=%ld web-pss=%ld", &webRss, &webPss) == 2) {
            run.webRssMiB = static_cast<double>(webRss) / 1024.0;
            run.webPssMiB = static_cast<double>(webPss) / 1024.0;
        }
        return run;
    };

    const std::string loadStart = loadAverage();
    // results[platform][program]; the programs alternate within each round.
    std::vector<std::vector<std::vector<Run>>> results(chosen.size(),
            std::vector<std::vector<Run>>(programs.size()));
    for (int n = 0; n < runs; ++n) {
        for (std::size_t p = 0; p < chosen.size(); ++p) {
            for (std::size_t g = 0; g < programs.size(); ++g) {
                const auto run = measure(programs[g], chosen[p]);
                if (!run)
                    return 1;
                results[p][g].push_back(*run);
                std::printf("run %d, %s, %s: first frame %.1f ms (CPU %.1f ms), idle RSS %.1f MiB, PSS %.1f "
                            "MiB",
                        n + 1,
                        qPrintable(chosen[p].name == QLatin1String("xcb") ? QStringLiteral("Xvfb")
                                                                          : chosen[p].name),
                        qPrintable(programs[g].label), run->firstFrameMs, run->cpuMs, run->rssMiB,
                        run->pssMiB);
                if (run->webRssMiB >= 0)
                    std::printf("; with the web view RSS %.1f MiB, PSS %.1f MiB", run->webRssMiB,
                            run->webPssMiB);
                std::printf("\n");
                (void)std::fflush(stdout);
            }
        }
    }

    std::printf(
            "\nravix, %d runs each, %d s idle on the login screen; min / median / max; load average %s at "
            "the start, %s at the end\n",
            runs, idleSeconds, loadStart.c_str(), loadAverage().c_str());
    std::printf("%-10s %-11s %-28s %-28s %-28s %-28s%s\n", "display", "program", "start to first frame (ms)",
            "CPU to first frame (ms)", "idle RSS (MiB)", "idle PSS (MiB)",
            webView ? "  web view open: RSS (MiB)     web view open: PSS (MiB)" : "");
    for (std::size_t p = 0; p < chosen.size(); ++p) {
        for (std::size_t g = 0; g < programs.size(); ++g) {
            std::vector<double> frames, cpu, rss, pss, webRss, webPss;
            for (const Run& run : results[p][g]) {
                frames.push_back(run.firstFrameMs);
                if (run.cpuMs >= 0)
                    cpu.push_back(run.cpuMs);
                rss.push_back(run.rssMiB);
                pss.push_back(run.pssMiB);
                if (run.webRssMiB >= 0) {
                    webRss.push_back(run.webRssMiB);
                    webPss.push_back(run.webPssMiB);
                }
            }
            std::printf("%-10s %-11s %-28s %-28s %-28s %-28s",
                    qPrintable(
                            chosen[p].name == QLatin1String("xcb") ? QStringLiteral("Xvfb") : chosen[p].name),
                    qPrintable(programs[g].label), figure(frames).c_str(), figure(cpu).c_str(),
                    figure(rss).c_str(), figure(pss).c_str());
            if (webView)
                std::printf("  %-28s %-28s", figure(webRss).c_str(), figure(webPss).c_str());
            std::printf("\n");
        }
    }
    // Each build's medians over the bare window's.
    std::printf("\nmedians as a multiple of the bare window's\n");
    for (std::size_t p = 0; p < chosen.size(); ++p) {
        const auto medians = [&](std::size_t g) {
            std::vector<double> frames, cpu, rss;
            for (const Run& run : results[p][g]) {
                frames.push_back(run.firstFrameMs);
                if (run.cpuMs >= 0)
                    cpu.push_back(run.cpuMs);
                rss.push_back(run.rssMiB);
            }
            return std::array<double, 3>{median(frames), median(cpu), median(rss)};
        };
        const std::array<double, 3> bare = medians(programs.size() - 1);
        for (std::size_t g = 0; g + 1 < programs.size(); ++g) {
            const std::array<double, 3> ours = medians(g);
            const auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
            std::printf("%-10s %-11s first frame %.2fx, CPU to first frame %.2fx, idle RSS %.2fx\n",
                    qPrintable(
                            chosen[p].name == QLatin1String("xcb") ? QStringLiteral("Xvfb") : chosen[p].name),
                    qPrintable(programs[g].label), ratio(ours[0], bare[0]), ratio(ours[1], bare[1]),
                    ratio(ours[2], bare[2]));
        }
    }
    return 0;
}
