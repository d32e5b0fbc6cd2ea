#include "RAVIX/core/StartUp/MainApp.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QQuickWindow>
#include <QSslCertificate>
#include <QUrl>

#include "Design/tokens/FontLoader.h"
#include "Design/tokens/FontType.h"
#include "RAVIX/core/Common/AppInfo.h"
#include "RAVIX/core/State/AppManager.h"
#include "RAVIX/core/Common/AppServices.h"
#include "RAVIX/core/Root/AppWindow.h"
#include "RAVIX/core/Storage/CoreDataManager.h"
#include "RAVIX/core/Root/FirstFrameGate.h"
#include "RAVIX/core/Storage/KeyChainManager.h"
#include "RAVIX/core/Navigation/NavigationManager.h"
#include "RAVIX/core/StartUp/StartUp.h"
#include "RAVIX/core/Tray/StatusBarController.h"
#include "RAVIX/core/Root/UpdateManager.h"
#include "RAVIX/core/Common/BrowserOpener.h"
#include "RAVIX/core/State/VPNStatusRelay.h"
#include "api_client/APIManager.h"
#include "platform/async/BlockingWait.h"
#include "platform/async/Clock.h"
#include "platform/events/EventBus.h"
#include "platform/keychain/SecretServiceKeychain.h"
#include "platform/netext/client/IKEv2Manager.h"
#include "platform/netext/client/NetdClient.h"
#include "vpn_control/VPNManager.h"

#include <memory>

namespace ravix {

namespace {

// Whether `pem` holds a certificate block whose body is base64 of a DER sequence: what the TLS backend
// would decode, checked without loading it.
bool hasPemCertificate(const QByteArray& pem)
{
    static constexpr char kBegin[] = "-----BEGIN CERTIFICATE-----";
    static constexpr char kEnd[] = "-----END CERTIFICATE-----";
    for (qsizetype at = pem.indexOf(kBegin); at >= 0; at = pem.indexOf(kBegin, at + 1)) {
        const qsizetype body = at + qsizetype(sizeof kBegin) - 1;
        const qsizetype end = pem.indexOf(kEnd, body);
        if (end < 0)
            return false;
        QByteArray base64 = pem.mid(body, end - body);
        base64.replace('\r', QByteArray()).replace('\n', QByteArray());
        const auto der = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
        if (der && der.decoded.size() > 2 && der.decoded.at(0) == 0x30)
            return true;
    }
    return false;
}

QList<QSslCertificate> certificatesIn(const QByteArray& pem)
{
    return pem.isEmpty() ? QList<QSslCertificate>{} : QSslCertificate::fromData(pem, QSsl::Pem);
}

} // namespace

std::optional<MainAppOptions> MainAppOptions::parse(const QStringList& arguments, QString& error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The RAVIX VPN client."));
    parser.addHelpOption();
    const QCommandLineOption backend(QStringLiteral("backend-url"),
            QStringLiteral("The backend's base address (https) in place of the built-in one."),
            QStringLiteral("url"));
    const QCommandLineOption ca(QStringLiteral("backend-ca"),
            QStringLiteral("A PEM file of certificates trusted for the backend beside the system's."),
            QStringLiteral("file"));
    const QCommandLineOption database(QStringLiteral("database"),
            QStringLiteral("The local database file in place of the one in the data folder."),
            QStringLiteral("file"));
    parser.addOptions({backend, ca, database});
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        error = parser.helpText();
        return std::nullopt;
    }

    MainAppOptions options;
    if (parser.isSet(backend)) {
        const QUrl url(parser.value(backend), QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() || url.hasQuery()
                || url.hasFragment()) {
            error = QStringLiteral("--backend-url: not an https address: ") + parser.value(backend);
            return std::nullopt;
        }
        options.backendURL = url.toString(QUrl::StripTrailingSlash).toStdString();
    }
    if (parser.isSet(ca)) {
        QFile file(parser.value(ca));
        if (file.open(QIODevice::ReadOnly))
            options.backendCaPem = file.readAll();
        if (!hasPemCertificate(options.backendCaPem)) {
            error = QStringLiteral("--backend-ca: no PEM certificate in ") + parser.value(ca);
            return std::nullopt;
        }
    }
    options.databasePath = parser.value(database);
    return options;
}

MainApp::MainApp(MainAppOptions options)
    : m_options(std::move(options))
{
}

MainApp::~MainApp()
{
    m_statusBar.reset();
    m_window.reset();
    FirstFrameGate::shared().open(); // its hold timer does not outlive the application
    if (m_keychainManager)
        platform::blockingWait(m_keychainManager->flush()); // every change reaches the keychain
    AppServices::install(nullptr);
}

bool MainApp::start()
{
    // The process-wide objects, in their order.
    APIManager& api = APIManager::shared();
    VPNManager& vpn = VPNManager::shared();
    // Opened once the first frame is out (below), unless something needs it before.
    m_data = std::make_unique<CoreDataManager>(
            m_options.databasePath.isEmpty() ? CoreDataManager::defaultPath() : m_options.databasePath,
            CoreDataManager::Opening::later);
    const BundleInfo& bundle = BundleInfo::main();
    m_keychain = std::make_unique<platform::SecretServiceKeychain>(
            QString::fromStdString(bundle.identifier.value_or("")));
    m_keychainManager = std::make_unique<KeyChainManager>(*m_keychain,
            KeyChainManager::Options{.bundleIdentifier = bundle.identifier.value_or(""),
                    .displayName = bundle.displayName});
    // The window never waits for the keyring: a locked one may hold its answer for minutes. The token and the
    // key are read through the manager when they are used, so they arrive with the keyring's answer; it is
    // asked once the first frame is out (below).
    const auto refreshToken = m_keychainManager->getToken();
    m_baseURL = m_options.backendURL.empty() ? builtInBackendURL() : m_options.backendURL;
    m_navigation = std::make_unique<NavigationManager>(platform::EventBus::shared());
    m_manager = std::make_unique<AppManager>(*m_keychainManager, *m_data, api, *m_navigation);
    // Web pages open through the desktop's opener; where no browser is set the member gets the address.
    m_browser = std::make_unique<BrowserOpener>([manager = m_manager.get()](const QUrl& url) {
        manager->showPopup(PopupType::noBrowser(url.toString()));
    });
    m_browser->install();
    // Every request waits for the first frame (the splash's) or for the keyring, which is asked after it:
    // the certificates are trusted as the gate opens, before anything that waits for it (connected first).
    if (!m_options.backendCaPem.isEmpty()) {
        QObject::connect(
                &FirstFrameGate::shared(), &FirstFrameGate::opened, &FirstFrameGate::shared(),
                [&api, pem = m_options.backendCaPem] {
                    const QList<QSslCertificate> certificates = certificatesIn(pem);
                    if (certificates.isEmpty())
                        platform::Logger("RAVIX", "MainApp")
                                .error("--backend-ca: the TLS backend read no certificate from the file");
                    api.setTrustedCertificates(certificates);
                },
                Qt::SingleShotConnection);
    }
    // The manager outlives the client's every use of it: a store that is not owned here.
    api.configure(m_baseURL, std::nullopt, refreshToken, nullptr, OSPlatform::macOS, false,
            std::shared_ptr<TokenStorage>(std::shared_ptr<void>(), m_manager.get()));
    m_statusRelay = std::make_unique<VPNStatusRelay>(platform::EventBus::shared(),
            &platform::NetdClient::shared(), &platform::IKEv2Manager::shared());
    vpn.watchService(platform::NetdClient::shared());

    m_services = std::make_unique<AppServices>(
            AppServices{api, vpn, *m_data, *m_keychainManager, *m_manager, *m_navigation,
                    platform::EventBus::shared(), platform::Clock::system(), [pem = m_options.backendCaPem] {
                        // The feed and package may sit on the backend given on the command line.
                        platform::UpdateSettings settings = platform::UpdateSettings::builtIn();
                        settings.extraCaCertificates = certificatesIn(pem);
                        return std::make_unique<UpdateManager>(std::move(settings));
                    }});
    AppServices::install(m_services.get());

    // The splash screen starts its version request as it loads: held back until the first frame is out.
    FirstFrameGate::shared().close();
    // The splash's first frame shows no text: the kit's faces are registered as the gate opens, before
    // anything that waits for it (connected first), so before any screen with text is made.
    QObject::connect(
            &FirstFrameGate::shared(), &FirstFrameGate::opened, &FirstFrameGate::shared(),
            [] {
                FontLoader::registerFonts({FontType::pretendardSemiBold, FontType::pretendardMedium,
                        FontType::pretendardRegular});
            },
            Qt::SingleShotConnection);
    m_window = std::make_unique<AppWindow>(*m_services);
    if (!m_window->isLoaded())
        return false;
    QObject::connect(m_window.get(), &AppWindow::firstShown, m_window.get(), [this] {
        setupVPN(*m_services, BundleInfo::main(), m_baseURL); // nobody awaits it; it throws nothing
    });
    // What the splash screen does not show waits for its first frame (or the gate's longest hold): the
    // keyring, whose first question loads the secret service's library and reaches the session bus, and
    // the tray, whose menu makes the widgets' style and which looks for a tray host.
    QObject::connect(
            &FirstFrameGate::shared(), &FirstFrameGate::opened, m_window.get(),
            [this] {
                m_keychainManager->load(); // nobody awaits it; it throws nothing
                m_statusBar = std::make_unique<StatusBarController>(*m_services, *m_window);
                QObject::connect(m_statusBar.get(), &StatusBarController::quitRequested, qApp,
                        &QCoreApplication::quit, Qt::QueuedConnection);
            },
            Qt::SingleShotConnection);
    // frameSwapped comes from the render thread: the store opens on this one.
    auto firstFrame = std::make_shared<QMetaObject::Connection>();
    *firstFrame = QObject::connect(
            m_window->window(), &QQuickWindow::frameSwapped, m_window.get(),
            [this, firstFrame] {
                QObject::disconnect(*firstFrame);
                FirstFrameGate::shared().open();
                m_data->open();
            },
            Qt::QueuedConnection);
    m_window->show();
    return true;
}

} // namespace ravix
