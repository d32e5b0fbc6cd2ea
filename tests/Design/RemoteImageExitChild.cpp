#include <QCoreApplication>
#include <QEventLoop>
#include <QSslConfiguration>

#include "Design/images/KitNetwork.h"
#include "Design/images/RemoteImage.h"
#include "platform/crypto/TlsLibrary.h"
#include "tools/backend_sim/HttpsServer.h"
#include "tools/backend_sim/SelfSignedCertificate.h"

// Fetches one remote image through the kit's shared network manager from a server on loopback and returns
// from main with the keep-alive TLS connection still open: the application's teardown must end the
// manager's network thread without a warning or a crash. Exit codes: 0 done, 2 no server.
int main(int argc, char** argv)
{
    using namespace ravix;
    // As the application does: OpenSSL's exit handler would free its locks while the manager's network
    // thread, which Qt does not wait for, may still hold them.
    platform::keepTlsLibraryUntilExit();
    QCoreApplication app(argc, argv);
    const auto made = tools::SelfSignedCertificate::make(QHostAddress::LocalHost);
    if (!made)
        return 2;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(made->certificate);
    QSslConfiguration::setDefaultConfiguration(config);
    tools::HttpsServer server(made->certificate, made->key, [](const tools::LoggedRequest&) {
        return tools::Answer{200, {{"Content-Type", "image/png"}}, "not a picture", {}, false};
    });
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 2;
    KitNetworkAccessManager::allowForTesting(QHostAddress::LocalHost, server.serverPort());

    RemoteImage image(QUrl(QStringLiteral("https://127.0.0.1:%1/a.png").arg(server.serverPort())));
    QEventLoop loop;
    QObject::connect(&image, &RemoteImage::finished, &loop, &QEventLoop::quit);
    image.start();
    loop.exec();
    return 0;
}
