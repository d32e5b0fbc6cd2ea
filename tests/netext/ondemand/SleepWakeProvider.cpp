// A tunnel provider for the sleep and wake tests that speaks netd's provider protocol itself, so that it
// answers a sleep request when its sleep is done. Environment:
//   RAVIX_SLEEP_PROVIDER_LOG       file that gets one line per event: "start", "sleep", "sleep done", "wake", "stop"
//   RAVIX_SLEEP_PROVIDER_DELAY_MS  time its sleep takes before it answers; negative: it never answers
//   RAVIX_SLEEP_PROVIDER_EXIT_ON_SLEEP  when set, it exits (status 3) instead of sleeping
#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdlib>

#include "platform/netext/FramedSocket.h"
#include "platform/netext/PacketTunnelProvider.h"
#include "platform/netext/WireProtocol.h"

using namespace ravix::platform;

namespace {

void log(const char* line)
{
    QFile file(qEnvironmentVariable("RAVIX_SLEEP_PROVIDER_LOG"));
    if (file.open(QIODevice::Append))
        file.write(QByteArray(line) + "\n");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto fd = ProviderHost::hostFd(app.arguments());
    if (!fd)
        return 2;
    const int sleepDelay = qEnvironmentVariableIntValue("RAVIX_SLEEP_PROVIDER_DELAY_MS");
    FramedSocket* link = FramedSocket::fromDescriptor(*fd, &app);
    QObject::connect(link, &FramedSocket::disconnected, &app, [] { QCoreApplication::exit(0); });
    QObject::connect(link, &FramedSocket::frameReceived, &app, [link, sleepDelay](const Json& frame) {
        const std::string op = frame.value("op", std::string());
        if (op == "start") {
            log("start");
            link->send(resultFrame(frame.at("id").get<std::int64_t>()));
        } else if (op == "sleep") {
            log("sleep");
            if (qEnvironmentVariableIsSet("RAVIX_SLEEP_PROVIDER_EXIT_ON_SLEEP"))
                std::_Exit(3);
            if (sleepDelay < 0)
                return;
            const std::int64_t id = frame.at("id").get<std::int64_t>();
            QTimer::singleShot(sleepDelay, link, [link, id] {
                log("sleep done");
                link->send(resultFrame(id));
            });
        } else if (op == "wake") {
            log("wake");
        } else if (op == "stop") {
            log("stop");
            QCoreApplication::exit(0);
        }
    });
    return QCoreApplication::exec();
}
