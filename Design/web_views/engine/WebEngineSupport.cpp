/*
 * Makes one browser profile on first demand and gives the same one to every later caller, with the
 * request filter and the scheme handler attached. Pages are stored in that handler, so registering
 * one makes the profile first if need be. Requests and navigations are judged apart: the filter
 * lets through more schemes than the navigation rule does.
 */
#include "Design/web_views/engine/WebEngineSupport.h"

#include "Design/tokens/FontType.h"
#include "Design/web_views/engine/KitSchemeHandler.h"

#include <QQuickWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlScheme>

namespace ravix {

namespace {

// Everything a kit web view loads: the web, the kit's own scheme and in-page data. No files, no other
// schemes an engine knows (ftp, filesystem, chrome-internal pages).
class RequestFilter : public QWebEngineUrlRequestInterceptor
{
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QString scheme = info.requestUrl().scheme();
        const bool allowed = WebEngineSupport::isWebAddress(info.requestUrl())
                || scheme == QLatin1String(FontTypes::fontScheme) || scheme == QLatin1String("data")
                || scheme == QLatin1String("blob");
        info.block(!allowed);
    }
};

} // namespace

void WebEngineSupport::registerScheme()
{
    QWebEngineUrlScheme scheme(FontTypes::fontScheme);
    // Host syntax gives the addresses a host part, which KitSchemeHandler compares with "app".
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

WebEngineSupport::WebEngineSupport(QObject* parent)
    : QObject(parent)
{
}

WebEngineSupport::~WebEngineSupport() = default;

QObject* WebEngineSupport::profile()
{
    if (!m_profile) {
        auto* profile = new QQuickWebEngineProfile(this); // off the record: no storage name
        profile->setHttpCacheType(QQuickWebEngineProfile::MemoryHttpCache);
        profile->setPersistentCookiesPolicy(QQuickWebEngineProfile::NoPersistentCookies);
        // The filter and the handler are children of the profile, and the profile of this object,
        // so all go together.
        profile->setUrlRequestInterceptor(new RequestFilter(profile));
        m_schemeHandler = new KitSchemeHandler(profile);
        profile->installUrlSchemeHandler(FontTypes::fontScheme, m_schemeHandler);
        m_profile = profile;
    }
    return m_profile;
}

QUrl WebEngineSupport::registerPage(const QString& html)
{
    // Called for its side effect: m_schemeHandler is null until the profile exists.
    profile();
    return m_schemeHandler->addPage(html);
}

void WebEngineSupport::releasePage(const QUrl& url)
{
    // Without a handler no page was ever registered, so there is nothing to drop.
    if (m_schemeHandler)
        m_schemeHandler->removePage(url);
}

bool WebEngineSupport::allowsNavigation(const QUrl& url, const QUrl& ownPage) const
{
    // The empty check keeps an empty address from matching a view that has no page of its own.
    return isWebAddress(url) || (!ownPage.isEmpty() && url == ownPage);
}

bool WebEngineSupport::isWebAddress(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty()
            && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

} // namespace ravix
