/*
 * Runs the simulator: it makes a certificate, starts an HTTPS server and answers each request from
 * a matching script or else from the demo backend. The server calls back into answerFor, which
 * logs the request, signals it and then picks the answer. Scripts and the log outlast stop and
 * start; only reset() clears them.
 */
#include "tools/backend_sim/BackendSim.h"

#include "tools/backend_sim/DemoBackend.h"
#include "tools/backend_sim/HttpsServer.h"
#include "tools/backend_sim/SelfSignedCertificate.h"

namespace ravix::tools {

namespace {

// The first match wins. A field with an empty value returns an empty array, while a missing field
// returns nullopt.
std::optional<QByteArray> findHeader(const HeaderFields& headers, const QByteArray& name,
        Qt::CaseSensitivity cs)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, cs) == 0)
            return value;
    }
    return std::nullopt;
}

std::string caPemOf(const QSslCertificate& certificate)
{
    return certificate.isNull() ? std::string() : certificate.toPem().toStdString();
}

} // namespace

std::optional<QByteArray> LoggedRequest::header(const QByteArray& name) const
{
    return findHeader(headers, name, Qt::CaseInsensitive);
}

std::optional<QByteArray> LoggedRequest::headerExact(const QByteArray& name) const
{
    return findHeader(headers, name, Qt::CaseSensitive);
}

BackendSim::BackendSim(QObject* parent)
    : QObject(parent)
    , m_backend(std::make_unique<DemoBackend>(SimData::defaults()))
{
}

BackendSim::~BackendSim()
{
    // Members are destroyed in reverse order, so without this the server would outlive the
    // scripts, log and backend that its handler uses.
    stop();
}

bool BackendSim::start(const QHostAddress& address, quint16 port, const QStringList& names)
{
    // A second start replaces the running server, and even a refused one leaves it stopped.
    stop();
    m_error.clear();
    if (address.isNull() || address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6
            || address == QHostAddress::Any || address.isBroadcast() || address.isMulticast()) {
        m_error = QStringLiteral("refusing to listen on %1: give one host address").arg(address.toString());
        return false;
    }
    auto made = SelfSignedCertificate::make(address, &m_error, names);
    if (!made)
        return false;
    m_certificate = made->certificate;
    // The default data is rebuilt to hold the new certificate, so changes made through data()
    // before start are lost. Make them afterwards.
    m_backend->setData(SimData::defaults(caPemOf(m_certificate)));

    m_server = std::make_unique<HttpsServer>(made->certificate, made->key,
            [this](const LoggedRequest& request) { return answerFor(request); });
    if (!m_server->listen(address, port)) {
        m_error = QStringLiteral("cannot listen on %1:%2: %3")
                          .arg(address.toString())
                          .arg(port)
                          .arg(m_server->errorString());
        // The error text is read before the server goes. The new certificate stays in place
        // although nothing listens.
        m_server.reset();
        return false;
    }
    return true;
}

void BackendSim::stop()
{
    if (m_server) {
        m_server->closeAll();
        m_server.reset();
    }
}

bool BackendSim::isListening() const
{
    return m_server && m_server->isListening();
}

QString BackendSim::error() const
{
    return m_error;
}

QUrl BackendSim::baseUrl() const
{
    if (!isListening())
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(m_server->serverAddress().toString());
    // The port comes from the server, so a start with port 0 gives the one really in use.
    url.setPort(m_server->serverPort());
    return url;
}

QSslCertificate BackendSim::caCertificate() const
{
    return m_certificate;
}

void BackendSim::script(const QByteArray& method, QByteArray path, Answer answer, int times)
{
    // Without this, answerFor would count 0 down to -1, which equals `unlimited`, and the script
    // would answer forever.
    if (times == 0)
        return;
    m_scripts.push_back(Script{method.toUpper(), std::move(path), std::move(answer), times});
}

std::vector<LoggedRequest> BackendSim::requests() const
{
    return m_requests;
}

void BackendSim::reset()
{
    m_scripts.clear();
    m_requests.clear();
    // The server keeps running, so the fresh data has to carry the same certificate.
    m_backend->setData(SimData::defaults(caPemOf(m_certificate)));
}

SimData& BackendSim::data()
{
    return m_backend->data();
}

const SimData& BackendSim::data() const
{
    return m_backend->data();
}

TokenPair BackendSim::issueTokens()
{
    return m_backend->issueTokens();
}

void BackendSim::revokeTokens()
{
    m_backend->revokeTokens();
}

Answer BackendSim::answerFor(const LoggedRequest& request)
{
    m_requests.push_back(request);
    // The signal comes before the scripts are searched, so a directly connected slot can still add
    // a script or change the data for this very request.
    emit requestReceived(request);

    const QByteArray method = request.method.toUpper();
    const QByteArray withQuery = request.query.isEmpty() ? request.path : request.path + '?' + request.query;
    for (auto it = m_scripts.begin(); it != m_scripts.end(); ++it) {
        // A script for "/a" matches "/a?x=1" too, while one for "/a?x=1" needs that exact query
        // text.
        const QByteArray& target = it->path.contains('?') ? withQuery : request.path;
        if (it->method != method || it->path != target)
            continue;
        // Copied first, because erasing the script invalidates the iterator. With times 2, the
        // first match leaves 1 and the second removes the script.
        Answer answer = it->answer;
        if (it->times != unlimited && --it->times == 0)
            m_scripts.erase(it);
        return answer;
    }
    return m_backend->handle(request, baseUrl());
}

} // namespace ravix::tools
