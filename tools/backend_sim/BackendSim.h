#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QSslCertificate>
#include <QStringList>
#include <QUrl>

#include "tools/backend_sim/SimData.h"

namespace ravix::tools {

using HeaderFields = std::vector<std::pair<QByteArray, QByteArray>>;

// `count` copies of `byte` inserted into an answer's body at `offset`: a large body that is never held
// whole. `{"data":""}` with the fill at offset 9 is a valid JSON text of any size.
struct BodyFill
{
    qsizetype offset = 0; // clamped to the body's size
    qint64 count = 0;
    char byte = 'x';
};

// How the body goes on the wire.
enum class Compression {
    none,
    gzip,    // "Content-Encoding: gzip" added unless the script gives a "Content-Encoding"
    deflate, // the zlib format of "Content-Encoding: deflate", added likewise
};

// Holds the answers that name it until open(): lets a test decide when an answer arrives.
class AnswerGate : public QObject
{
    Q_OBJECT

public:
    void open()
    {
        m_open = true;
        emit opened();
    }
    bool isOpen() const { return m_open; }

signals:
    void opened();

private:
    bool m_open = false;
};

// One scripted answer. Header fields go on the wire in this order and exact case, repeated fields
// included; "Content-Length" (of the body as sent) is added when the script gives none, unless
// `closeAfter` is set.
struct Answer
{
    int status = 200;
    HeaderFields headers;
    QByteArray body;                    // raw bytes, sent unchanged (but for `fill` and `compression`)
    std::chrono::milliseconds delay{0}; // before the answer (or the drop)
    bool dropConnection = false;        // close the connection instead of answering
    BodyFill fill{};                    // size: bytes added to the body as it is sent
    Compression compression = Compression::none;
    // Pace: the body leaves in pieces of `chunkBytes`, one every `chunkInterval` (0: as fast as the
    // client reads). A client that stops reading slows the server down; nothing piles up in memory.
    qint64 chunkBytes = 0;
    std::chrono::milliseconds chunkInterval{0};
    // The connection closes after the body. Without a scripted "Content-Length" none is added, so the
    // body ends with the connection; with one larger than the body, the answer is cut short.
    bool closeAfter = false;
    std::shared_ptr<AnswerGate> gate{}; // when set, the answer (and its delay) waits until it opens
};

// One request as the simulator received it.
struct LoggedRequest
{
    QByteArray method;    // as sent: "GET", "DELETE"...
    QByteArray path;      // without the query
    QByteArray query;     // raw text after "?", empty when none
    HeaderFields headers; // in arrival order and exact case
    QByteArray body;

    // The value of the first field named `name`, compared without case.
    std::optional<QByteArray> header(const QByteArray& name) const;
    // The same field compared in exact case.
    std::optional<QByteArray> headerExact(const QByteArray& name) const;
};

struct TokenPair
{
    QByteArray accessToken;
    QByteArray refreshToken;
};

class HttpsServer;
class DemoBackend;

// A local HTTPS stand-in for the service's backend.
//
// Serves every backend route with answers from a small coherent data set (`data()`), checks the token
// pair on the authorised routes, and lets a test replace any answer with a scripted one. It listens
// only on the address given to start(); its certificate is made at start and is trusted by nobody
// but a client that adds caCertificate() to its CA list. Everything runs on the thread that owns
// the object (the test's event loop); nothing blocks.
class BackendSim : public QObject
{
    Q_OBJECT

public:
    static constexpr int unlimited = -1;

    explicit BackendSim(QObject* parent = nullptr);
    ~BackendSim() override;

    // Makes the certificate (for `address`, "localhost" and 127.0.0.1) and starts listening.
    // Port 0 picks a free port. False when the certificate cannot be made or the port is taken;
    // error() then says why. Refuses any address that is not a single host (0.0.0.0, ::).
    // `names`: host names the certificate names too.
    bool start(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0,
            const QStringList& names = {});
    void stop();
    bool isListening() const;
    QString error() const;

    // "https://127.0.0.1:PORT" (no trailing slash): what a client uses as its base address.
    QUrl baseUrl() const;
    // The self-signed certificate made at start (it is both the CA and the server certificate).
    QSslCertificate caCertificate() const;

    // Answers the next `times` requests whose method and path match with `answer`, in place of
    // the default answer. `path` is compared with the request's path; when it holds a "?", with
    // path and query. The method is compared without case. Scripts are tried in the order given;
    // one whose times are used up is dropped.
    void script(const QByteArray& method, QByteArray path, Answer answer, int times = unlimited);
    // Every request received since start or the last reset(), oldest first.
    std::vector<LoggedRequest> requests() const;
    // Forgets scripts, the request log and issued tokens, and restores the default data set.
    void reset();

    // The data set the default answers come from; tests may change it at any time.
    SimData& data();
    const SimData& data() const;
    // Issues a token pair as a login would, without a request.
    TokenPair issueTokens();
    // Makes every issued token invalid: authorised routes then answer 401.
    void revokeTokens();

signals:
    // After each request was logged (before its answer goes out).
    void requestReceived(const ravix::tools::LoggedRequest& request);

private:
    Answer answerFor(const LoggedRequest& request);

    std::unique_ptr<HttpsServer> m_server;
    std::unique_ptr<DemoBackend> m_backend;
    struct Script
    {
        QByteArray method;
        QByteArray path;
        Answer answer;
        int times;
    };
    std::vector<Script> m_scripts;
    std::vector<LoggedRequest> m_requests;
    QSslCertificate m_certificate;
    QString m_error;
};

} // namespace ravix::tools
