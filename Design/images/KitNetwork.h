#pragma once

#include <QNetworkAccessManager>
#include <QQmlNetworkAccessManagerFactory>
#include <QUrl>

#include <chrono>

class QQmlEngine;

namespace ravix {

// The kit's network access for remote images: https only, never redirected to a less safe scheme, at most
// 60 seconds per transfer, and no cookies kept or sent. A request for any other remote scheme fails at once
// without touching the network; local schemes (file, qrc, data) are the engine's own business and pass.
class KitNetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds transferTimeout{60000};

    explicit KitNetworkAccessManager(QObject* parent = nullptr);

    // An address a remote image may come from: https with a host.
    static bool isAllowedRemoteUrl(const QUrl& url);

    // The manager of the main thread, made on first use.
    static KitNetworkAccessManager& shared();

    // Gives a QML engine's remote images this access; call before the engine loads anything.
    static void install(QQmlEngine& engine);

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
            QIODevice* outgoingData = nullptr) override;
};

class KitNetworkAccessManagerFactory : public QQmlNetworkAccessManagerFactory
{
public:
    QNetworkAccessManager* create(QObject* parent) override { return new KitNetworkAccessManager(parent); }
};

} // namespace ravix
