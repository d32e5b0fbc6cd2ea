#include <QCoreApplication>

#include <chrono>

#include "api_client/API.h"
#include "api_client/APIManager.h"
#include "platform/async/BlockingWait.h"
#include "platform/crypto/TlsLibrary.h"
#include "tools/backend_sim/BackendSim.h"

// Sends one request over the shared session to a simulator on loopback and returns from main with the
// keep-alive TLS connection still open: the application's teardown must end the session's network thread
// without a warning or a crash. Exit codes: 0 done, 2 no simulator, 3 an unexpected answer.
int main(int argc, char** argv)
{
    using namespace std::chrono_literals;
    ravix::platform::keepTlsLibraryUntilExit();
    QCoreApplication app(argc, argv);
    ravix::tools::BackendSim sim;
    if (!sim.start())
        return 2;
    sim.script("GET", "/api/v1/member", ravix::tools::Answer{401, {}, "{}", {}, false});
    const auto api = ravix::API::create(ravix::APIManager::sharedSession(), false, 10s,
            ravix::platform::Clock::system(), {sim.caCertificate()});
    try {
        ravix::platform::blockingWait(api->request<ravix::EmptyModel>(
                ravix::APIType::accountInfo(sim.baseUrl().toString().toStdString(),
                        ravix::TokenModel{"a", "r"}),
                10s));
    } catch (const ravix::NetworkError& error) {
        return error == ravix::NetworkError::unauthorized() ? 0 : 3;
    }
    return 3;
}
