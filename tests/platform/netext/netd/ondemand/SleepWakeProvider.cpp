// A tunnel provider for the sleep and wake tests, run by the real provider host, whose sleep takes a
// while before it completes. Environment:
//   RAVIX_SLEEP_PROVIDER_LOG       file that gets one line per event: "start", "sleep", "sleep done", "wake",
//   "stop" RAVIX_SLEEP_PROVIDER_DELAY_MS  time its sleep takes before it completes; negative: it never
//   completes RAVIX_SLEEP_PROVIDER_GATE      when set, its sleep completes once this file exists (the delay
//   is unused),
//                                  so a test decides when the answer goes out instead of racing a timer
//   RAVIX_SLEEP_PROVIDER_EXIT_ON_SLEEP  when set, it exits (status 3) instead of sleeping
#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdlib>

#include "platform/netext/host/ProviderHost.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

void log(const char* line)
{
    QFile file(qEnvironmentVariable("RAVIX_SLEEP_PROVIDER_LOG"));
    if (file.open(QIODevice::Append))
        file.write(QByteArray(line) + "\n");
}

class SleepWakeProvider final : public PacketTunnelProvider
{
public:
    void startTunnel(const Json&, StartCompletion completion) override
    {
        log("start");
        completion(std::nullopt);
    }

    void stopTunnel(int, StopCompletion completion) override
    {
        log("stop");
        completion();
        QCoreApplication::exit(0);
    }

    void sleep(StopCompletion completion) override
    {
        log("sleep");
        if (qEnvironmentVariableIsSet("RAVIX_SLEEP_PROVIDER_EXIT_ON_SLEEP"))
            std::_Exit(3);
        const QString gate = qEnvironmentVariable("RAVIX_SLEEP_PROVIDER_GATE");
        if (!gate.isEmpty()) {
            auto* poll = new QTimer(this);
            connect(poll, &QTimer::timeout, this, [poll, gate, completion] {
                if (!QFile::exists(gate))
                    return;
                poll->stop();
                poll->deleteLater();
                log("sleep done");
                completion();
            });
            poll->start(10);
            return;
        }
        const int delay = qEnvironmentVariableIntValue("RAVIX_SLEEP_PROVIDER_DELAY_MS");
        if (delay < 0) {
            m_kept = std::move(completion);
            return;
        }
        QTimer::singleShot(delay, this, [completion] {
            log("sleep done");
            completion();
        });
    }

    void wake() override { log("wake"); }

private:
    StopCompletion m_kept;
};

} // namespace
} // namespace ravix::test

using namespace ravix::test;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto fd = ProviderHost::hostFd(app.arguments());
    if (!fd)
        return 2;
    SleepWakeProvider provider;
    ProviderHost::attach(provider, *fd);
    return QCoreApplication::exec();
}
