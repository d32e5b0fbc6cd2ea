// Start-up of the application: the time from starting the process to the window's first frame, and the
// memory it holds (RSS and PSS, from /proc/<pid>/smaps_rollup) once it has sat idle on the login
// screen. Each run starts the application afresh (a new process, an empty data folder) against the
// backend simulator on 127.0.0.1; the figures are printed as min / median / max.
//
//   startup_benchmark [--runs N] [--idle-seconds S]     (5 runs, 3 s idle; offscreen unless
//                                                        QT_QPA_PLATFORM says otherwise)

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "RAVIX/ApplicationMain.h"
#include "RAVIX/core/AppManager.h"
#include "RAVIX/core/AppServices.h"
#include "RAVIX/core/AppWindow.h"
#include "RAVIX/core/MainApp.h"
#include "tools/backend_sim/BackendSim.h"

Q_IMPORT_QML_PLUGIN(DesignPlugin)
Q_IMPORT_QML_PLUGIN(RAVIXPlugin)

namespace {

constexpr char kChildVariable[] = "RAVIX_STARTUP_BENCHMARK_IDLE_MS"; // set in the runs: the application side

double monotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// "Rss" and "Pss" of /proc/self/smaps_rollup, in KiB.
std::pair<long, long> memoryKiB()
{
    QFile file(QStringLiteral("/proc/self/smaps_rollup"));
    long rss = -1;
    long pss = -1;
    if (!file.open(QIODevice::ReadOnly))
        return {rss, pss};
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 2 && words[0] == "Rss:")
            rss = words[1].toLong();
        else if (words.size() >= 2 && words[0] == "Pss:")
            pss = words[1].toLong();
    }
    return {rss, pss};
}

// The application side: the first frame's time on the monotonic clock, then, once the login screen has
// been idle for a while, the memory; one line "frame=<ms> rss=<KiB> pss=<KiB>" and the end.
int runApplicationSide(int argc, char** argv)
{
    const int idleMs = qEnvironmentVariableIntValue(kChildVariable);
    return ravix::runApplication(argc, argv, [idleMs](ravix::MainApp& app) {
        auto* frame = new double(-1);
        QQuickWindow* window = app.window().window();
        QObject::connect(
                window, &QQuickWindow::frameSwapped, window,
                [frame] {
                    if (*frame < 0)
                        *frame = monotonicMs();
                },
                Qt::DirectConnection);
        auto* poll = new QTimer(window);
        poll->setInterval(50);
        QObject::connect(poll, &QTimer::timeout, window, [&app, poll, frame, idleMs] {
            if (*frame < 0 || app.services().manager.rootView() != ravix::RootStatus::login)
                return;
            poll->stop();
            QTimer::singleShot(idleMs, [frame] {
                const auto [rss, pss] = memoryKiB();
                std::printf("frame=%.3f rss=%ld pss=%ld\n", *frame, rss, pss);
                std::fflush(stdout);
                delete frame;
                QCoreApplication::quit();
            });
        });
        poll->start();
    });
}

struct Run
{
    double firstFrameMs;
    double rssMiB;
    double pssMiB;
};

void printFigure(const char* name, std::vector<double> values, const char* unit)
{
    std::sort(values.begin(), values.end());
    std::printf("%-30s min %8.1f  median %8.1f  max %8.1f %s\n", name, values.front(), values[values.size() / 2],
            values.back(), unit);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(kChildVariable))
        return runApplicationSide(argc, argv);

    QCoreApplication app(argc, argv);
    int runs = 5;
    int idleSeconds = 3;
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--runs"))
            runs = std::max(1, arguments[i + 1].toInt());
        else if (arguments[i] == QLatin1String("--idle-seconds"))
            idleSeconds = std::max(0, arguments[i + 1].toInt());
    }

    ravix::tools::BackendSim sim;
    if (!sim.start()) {
        std::fprintf(stderr, "startup_benchmark: backend_sim: %s\n", qPrintable(sim.error()));
        return 1;
    }
    QTemporaryDir work;
    QFile ca(work.filePath(QStringLiteral("backend-ca.pem")));
    if (!ca.open(QIODevice::WriteOnly) || ca.write(sim.caCertificate().toPem()) <= 0)
        return 1;
    ca.close();

    std::vector<Run> results;
    for (int n = 0; n < runs; ++n) {
        const QString home = work.filePath(QStringLiteral("run-%1").arg(n));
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
        if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        const double started = monotonicMs();
        child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--backend-url"), sim.baseUrl().toString(), QStringLiteral("--backend-ca"),
                        ca.fileName()});
        // The simulator answers from this process's event loop, so it runs while the application does.
        QEventLoop loop;
        QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60'000 + idleSeconds * 1000, &loop, &QEventLoop::quit);
        if (child.state() != QProcess::NotRunning)
            loop.exec();
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished();
            std::fprintf(stderr, "startup_benchmark: run %d did not end:\n%s\n%s\n", n + 1,
                    child.readAllStandardOutput().constData(), child.readAllStandardError().right(4000).constData());
            return 1;
        }
        const QByteArray out = child.readAllStandardOutput();
        double frame = -1;
        long rss = -1;
        long pss = -1;
        const int at = out.lastIndexOf("frame=");
        if (at < 0 || std::sscanf(out.constData() + at, "frame=%lf rss=%ld pss=%ld", &frame, &rss, &pss) != 3) {
            std::fprintf(stderr, "startup_benchmark: run %d printed no figures:\n%s\n%s\n", n + 1, out.constData(),
                    child.readAllStandardError().constData());
            return 1;
        }
        results.push_back({frame - started, rss / 1024.0, pss / 1024.0});
        std::printf("run %d: first frame %.1f ms, idle RSS %.1f MiB, PSS %.1f MiB\n", n + 1, frame - started,
                rss / 1024.0, pss / 1024.0);
    }

    std::printf("\nravix, %d runs, %s, %d s idle on the login screen:\n", runs,
            qPrintable(qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("offscreen"))), idleSeconds);
    std::vector<double> frames, rss, pss;
    for (const Run& run : results) {
        frames.push_back(run.firstFrameMs);
        rss.push_back(run.rssMiB);
        pss.push_back(run.pssMiB);
    }
    printFigure("start to first frame", frames, "ms");
    printFigure("idle RSS", rss, "MiB");
    printFigure("idle PSS", pss, "MiB");
    return 0;
}
