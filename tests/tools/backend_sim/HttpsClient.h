/*
 * Sends one HTTPS request and waits for its end in a local event loop, then copies status, error,
 * headers and body into a plain value that outlives the network reply. Because that loop runs on
 * the calling thread, other Qt events of the thread are handled during the wait.
 */
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include <nlohmann/json.hpp>

namespace ravix::test {

// What a client saw of one exchange.
struct Reply
{
    int status = 0; // 0: no HTTP answer
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // Returns the first match and compares names with their case, so a test can tell "ZELK-RT"
    // from "zelk-rt".
    std::optional<QByteArray> header(const QByteArray& name) const
    {
        for (const auto& [key, value] : headers) {
            if (key == name)
                return value;
        }
        return std::nullopt;
    }
    // Exceptions are turned off: a body that is not JSON gives a discarded value, which the caller
    // can test with is_discarded(). The ordered type keeps the keys as they came.
    nlohmann::ordered_json json() const
    {
        return nlohmann::ordered_json::parse(body.toStdString(), nullptr, false);
    }
};

// A blocking HTTPS client for tests: its own network manager (so no TLS connection is reused
// across trust settings), trusting only the certificates it is given.
class HttpsClient
{
public:
    explicit HttpsClient(QList<QSslCertificate> trusted)
        : m_trusted(std::move(trusted))
    {
    }

    Reply send(const QByteArray& method, const QUrl& url,
            const std::vector<std::pair<QByteArray, QByteArray>>& headers = {}, const QByteArray& body = {},
            int timeoutMs = 10000)
    {
        QNetworkRequest request(url);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        // Replaces the list of authorities in this request's configuration instead of adding to
        // it.
        config.setCaCertificates(m_trusted);
        request.setSslConfiguration(config);
        request.setTransferTimeout(timeoutMs);
        for (const auto& [name, value] : headers)
            request.setRawHeader(name, value);
        // A null body is sent without data, except for POST, which takes the data overload even
        // then. An empty but non-null array also counts as data.
        QNetworkReply* reply = body.isNull() && method != "POST"
                ? m_nam.sendCustomRequest(request, method)
                : m_nam.sendCustomRequest(request, method, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer guard; // never hang a test run, whatever the server does
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        // The transfer timeout only fires when no bytes move, so a server that trickles data could
        // outlast it. This timer bounds the total wait: 15 seconds with the default of 10.
        guard.start(timeoutMs + 5000);
        if (!reply->isFinished())
            loop.exec();
        Reply result;
        // Without an HTTP answer the attribute is an invalid variant, which converts to 0.
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.error = reply->error();
        for (const auto& pair : reply->rawHeaderPairs())
            result.headers.emplace_back(pair.first, pair.second);
        result.body = reply->readAll();
        // Must come after the copies above, since aborting closes the reply. It also ends a
        // request that is still running when the guard fired.
        reply->abort();
        reply->deleteLater();
        return result;
    }

    Reply get(const QUrl& url, const std::vector<std::pair<QByteArray, QByteArray>>& headers = {})
    {
        return send("GET", url, headers);
    }

private:
    // Shared by all sends of one client, so these may reuse a connection. A test that needs a new
    // handshake needs a new client.
    QNetworkAccessManager m_nam;
    QList<QSslCertificate> m_trusted;
};

} // namespace ravix::test
