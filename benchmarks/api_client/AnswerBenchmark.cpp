// Wall time, peak memory growth and the longest stall of the event loop for one account request whose
// answer is a valid JSON body of a given size, served by the in-process backend simulator over HTTPS on
// 127.0.0.1. The simulator produces the body as it sends it, so the memory measured is the client's.
// Each case runs in a process of its own, so that one case's peak does not hide the next one's.
//
//   answer_benchmark [--repeat N]                     the default cases, N runs each (3)
//   answer_benchmark --case MIB [--no-length] [--gzip]  one run of one case (used by the line above)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include "api_client/APIManager.h"
#include "platform/async/BlockingWait.h"
#include "tools/backend_sim/AnswerBody.h"
#include "tools/backend_sim/BackendSim.h"

namespace {

using namespace std::chrono_literals;

constexpr qint64 kMiB = 1024 * 1024;

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS").
qint64 statusKiB(const char* field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Lets the peak (VmHWM) start again from the current size.
void resetPeak()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

struct Shape
{
    bool declareLength = true;
    bool gzip = false;
};

// An account answer of exactly `size` bytes (before compression), its member name padded, with the access
// token `token` in its header. The simulator makes an uncompressed fill as it sends it.
ravix::tools::Answer accountAnswer(qint64 size, Shape shape, const QByteArray& token)
{
    const QByteArray head = R"({"status":true,"data":{"mberId":"m","mberNm":")";
    const QByteArray tail = R"("}})";
    ravix::tools::Answer answer;
    answer.headers = {{"Content-Type", "application/json"}, {"Authorization", token}};
    answer.body = head + tail;
    answer.fill = {head.size(), size - head.size() - tail.size(), 'n'};
    answer.closeAfter = !shape.declareLength;
    if (shape.gzip) {
        // Compressed here, before the clock starts: the simulator runs on the client's thread.
        answer.compression = ravix::tools::Compression::gzip;
        answer.body = ravix::tools::AnswerBody(answer).readAll();
        answer.fill = {};
        answer.compression = ravix::tools::Compression::none;
        answer.headers.emplace_back("Content-Encoding", "gzip");
    }
    return answer;
}

struct Outcome
{
    std::string result;
    double wallMs = 0;
    double peakGrowthMiB = 0;
    double longestStallMs = 0;
};

// One request against a fresh simulator; prints one tab-separated line for the parent.
int runCase(qint64 sizeMiB, Shape shape)
{
    ravix::tools::BackendSim sim;
    if (!sim.start()) {
        (void)std::fprintf(stderr, "backend_sim: %s\n", qPrintable(sim.error()));
        return 1;
    }
    ravix::APIManager manager;
    manager.setTrustedCertificates({sim.caCertificate()});
    manager.configure(sim.baseUrl().toString().toStdString(), "A0", std::nullopt, nullptr,
            ravix::OSPlatform::macOS, false, nullptr);

    // A small request first: TLS set up, libraries loaded, buffers made.
    sim.script("GET", "/api/v1/member", accountAnswer(1000, Shape{}, "A-warm-up"), 1);
    ravix::platform::blockingWait(manager.requestAccountInfo());
    sim.script("GET", "/api/v1/member", accountAnswer(sizeMiB * kMiB, shape, "A-huge"), 1);

    // The event loop's longest gap while the request runs, seen by a 5 ms timer.
    QElapsedTimer tick;
    double longestStall = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestStall = std::max(longestStall, double(tick.nsecsElapsed()) / 1e6);
        tick.restart();
    });

    const qint64 before = statusKiB("VmRSS");
    resetPeak();
    Outcome outcome;
    QElapsedTimer wall;
    wall.start();
    tick.start();
    ticker.start();
    try {
        const auto account = ravix::platform::blockingWait(manager.requestAccountInfo());
        outcome.result = account ? "answer taken" : "no account";
    } catch (const ravix::NetworkError& error) {
        outcome.result = error.what();
    }
    outcome.wallMs = double(wall.nsecsElapsed()) / 1e6;
    ticker.stop();
    outcome.longestStallMs = std::max(longestStall, double(tick.nsecsElapsed()) / 1e6);
    outcome.peakGrowthMiB = double(statusKiB("VmHWM") - before) / 1024.0;
    std::printf("%s\t%.0f\t%.1f\t%.0f\t%s\n", outcome.result.c_str(), outcome.wallMs, outcome.peakGrowthMiB,
            outcome.longestStallMs, manager.accessToken().value_or("").c_str());
    return 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

int runAll(int repeat)
{
    struct Case
    {
        qint64 sizeMiB;
        Shape shape;
        const char* label;
    };
    const Case cases[] = {{4, {}, ""}, {60, {}, ""}, {240, {}, ""}, {60, {false, false}, ", no length"},
            {240, {false, false}, ", no length"}, {240, {true, true}, ", gzip"}};
    std::printf("%-24s %-58s %9s %16s %14s %10s\n", "answer", "outcome", "wall ms", "peak growth MiB",
            "longest stall", "token");
    for (const Case& c : cases) {
        std::vector<double> wall, peak, stall;
        QString result, token;
        for (int run = 0; run < repeat; ++run) {
            QProcess child;
            QStringList arguments{QStringLiteral("--case"), QString::number(c.sizeMiB)};
            if (!c.shape.declareLength)
                arguments << QStringLiteral("--no-length");
            if (c.shape.gzip)
                arguments << QStringLiteral("--gzip");
            child.start(QCoreApplication::applicationFilePath(), arguments);
            if (!child.waitForFinished(300000) || child.exitCode() != 0) {
                (void)std::fprintf(stderr, "case %lld MiB failed: %s\n", static_cast<long long>(c.sizeMiB),
                        child.readAllStandardError().constData());
                return 1;
            }
            const QStringList fields = QString::fromUtf8(child.readAllStandardOutput()).trimmed().split('\t');
            if (fields.size() < 4)
                return 1;
            result = fields[0];
            wall.push_back(fields[1].toDouble());
            peak.push_back(fields[2].toDouble());
            stall.push_back(fields[3].toDouble());
            token = fields.value(4);
        }
        const std::string name = std::to_string(c.sizeMiB) + " MiB" + c.label;
        std::printf("%-24s %-58s %9.0f %16.1f %14.0f %10s\n", name.c_str(), qPrintable(result.left(58)),
                median(wall), *std::max_element(peak.begin(), peak.end()), median(stall), qPrintable(token));
    }
    std::printf(
            "(median of %d runs for wall time and stall, largest peak; token: the access token held after)\n",
            repeat);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int caseAt = int(arguments.indexOf(QStringLiteral("--case")));
    if (caseAt > 0 && caseAt + 1 < arguments.size())
        return runCase(arguments[caseAt + 1].toLongLong(),
                Shape{!arguments.contains(QStringLiteral("--no-length")),
                        arguments.contains(QStringLiteral("--gzip"))});
    const int repeatAt = int(arguments.indexOf(QStringLiteral("--repeat")));
    const int repeat = repeatAt > 0 && repeatAt + 1 < arguments.size() ? arguments[repeatAt + 1].toInt() : 3;
    return runAll(std::max(repeat, 1));
}
