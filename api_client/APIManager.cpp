/*
 * Holds the client's connection settings and tokens and builds the API pipeline that requests run
 * on. A pipeline takes its session, debug flag, clock and certificates at creation, so changing
 * one of these here ends in rebuildSession(). The access token lives in a field, while the refresh
 * token is read from and written to the installed store. Answers feed both back through
 * captureTokens().
 */
#include "api_client/APIManager.h"

#include "platform/async/ApplicationShared.h"

#include <QCoreApplication>
#include <QThread>

namespace ravix {

APIManager& APIManager::shared()
{
    static APIManager instance;
    return instance;
}

APIManager::APIManager()
    : m_clock(&platform::Clock::system())
{
    rebuildSession();
}

QNetworkAccessManager* APIManager::sharedSession()
{
    return platform::applicationShared<QNetworkAccessManager>();
}

void APIManager::configure(std::string baseURL, std::optional<std::string> accessToken,
        std::optional<std::string> refreshToken, QNetworkAccessManager* session, OSPlatform xPlatform,
        bool isDebugMode, std::shared_ptr<TokenStorage> storage)
{
    assertEventLoopThread();
    m_baseURL = std::move(baseURL);
    m_accessToken = std::move(accessToken);
    m_networkSession = session;
    m_isDebugMode = isDebugMode;
    // Reads the session and debug flag assigned above, so it must follow them; the clock and
    // certificates carry over from earlier calls.
    rebuildSession();
    m_storage = std::move(storage);
    // The new store is already in place here, so the token never reaches the previous one.
    if (m_storage && refreshToken && !refreshToken->empty())
        m_storage->saveToken(std::move(refreshToken));
    m_xPlatform = xPlatform;
}

void APIManager::setTrustedCertificates(QList<QSslCertificate> certificates)
{
    m_trustedCertificates = std::move(certificates);
    rebuildSession();
    if (m_session->session())
        m_session->session()->clearConnectionCache();
}

void APIManager::setClock(platform::Clock& clock)
{
    m_clock = &clock;
    rebuildSession();
}

void APIManager::rebuildSession()
{
    // The QPointer turns null once the configured session is destroyed; the next rebuild then
    // falls back to the shared one.
    QNetworkAccessManager* session = m_networkSession ? m_networkSession.data() : sharedSession();
    m_session = API::create(session, m_isDebugMode, kSessionTimeout, *m_clock, m_trustedCertificates);
}

void APIManager::assertEventLoopThread()
{
    // Passes when no application object exists yet; builds with QT_NO_DEBUG normally compile the
    // check out.
    Q_ASSERT_X(!QCoreApplication::instance()
                    || QThread::currentThread() == QCoreApplication::instance()->thread(),
            "APIManager", "used off the thread that runs the event loop");
}

std::optional<std::string> APIManager::refreshToken() const
{
    return m_storage ? m_storage->readToken() : std::nullopt;
}

void APIManager::setRefreshToken(std::optional<std::string> token)
{
    if (m_storage)
        m_storage->saveToken(std::move(token));
}

TokenModel APIManager::tokens() const
{
    return TokenModel{m_accessToken, refreshToken()};
}

void APIManager::captureTokens(const std::optional<TokenModel>& header,
        const std::optional<std::string>& sent)
{
    if (!header)
        return;
    if (header->accessToken && !header->accessToken->empty())
        m_accessToken = header->accessToken;
    // With nothing sent, a header token "r1" differs from the empty optional and is stored.
    if (header->refreshToken && !header->refreshToken->empty() && header->refreshToken != sent && m_storage)
        m_storage->saveToken(header->refreshToken);
}

} // namespace ravix
