#include "Design/images/KitNetwork.h"

#include "platform/async/ApplicationShared.h"

#include <QCoreApplication>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QPointer>
#include <QQmlEngine>

namespace ravix {

namespace {

bool isLocalScheme(const QString& scheme)
{
    return scheme == QLatin1String("file") || scheme == QLatin1String("qrc")
            || scheme == QLatin1String("data");
}

// Image hosts get no cookies: none is kept, so none is sent back later.
class NoCookieJar : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;

    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
    bool insertCookie(const QNetworkCookie&) override { return false; }
    bool updateCookie(const QNetworkCookie&) override { return false; }
};

} // namespace

KitNetworkAccessManager::KitNetworkAccessManager(QObject* parent)
    : QNetworkAccessManager(parent)
{
    setTransferTimeout(int(transferTimeout.count()));
    setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    setCookieJar(new NoCookieJar(this));
}

bool KitNetworkAccessManager::isAllowedRemoteUrl(const QUrl& url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

KitNetworkAccessManager& KitNetworkAccessManager::shared()
{
    return *platform::applicationShared<KitNetworkAccessManager>();
}

void KitNetworkAccessManager::install(QQmlEngine& engine)
{
    static KitNetworkAccessManagerFactory factory;
    engine.setNetworkAccessManagerFactory(&factory);
}

QNetworkReply* KitNetworkAccessManager::createRequest(Operation operation, const QNetworkRequest& request,
        QIODevice* outgoingData)
{
    const QUrl url = request.url();
    if (isAllowedRemoteUrl(url) || isLocalScheme(url.scheme()))
        return QNetworkAccessManager::createRequest(operation, request, outgoingData);
    // An unknown scheme gives an error reply ("protocol unknown") and sends nothing.
    QNetworkRequest refused(request);
    refused.setUrl(QUrl(QStringLiteral("ravix-refused:")));
    return QNetworkAccessManager::createRequest(operation, refused, outgoingData);
}

} // namespace ravix
