#include "api_client/API.h"

#include <QNetworkReply>
#include <QStringList>
#include <QSslConfiguration>
#include <QStringDecoder>

#include <QCoro/QCoroSignal>

#include <algorithm>

#include <zlib.h>

#include "api_client/APIRequestBody.h"
#include "api_client/APIRouteTable.h"
#include "api_client/ErrorModel.h"
#include "platform/async/CancellationToken.h"
#include "platform/async/CancelledError.h"

namespace ravix {

namespace {

const std::string kSubsystem = "API";
const std::string kCategory = "API";
constexpr std::string_view kRequestPrefix = "[API] Request\n";
constexpr std::string_view kResponsePrefix = "[API] Response\n";
constexpr std::string_view kRequestFormat = "[API] Request : %{public}s";
constexpr std::string_view kResponseFormat = "[API] Response : %{public}s";
constexpr std::string_view kGenericErrorText = "The operation could not be completed.";

void writeEntry(const platform::Logger& logger, std::string_view prefix, std::string_view format,
        std::string_view text)
{
    platform::Log::print(std::string(prefix) + std::string(text));
    logger.error(format, text);
}

// Qt's own buffer of a reply's body: while it is full, Qt stops reading the socket, so the body waits in the
// network and not in memory.
constexpr qint64 kReadBufferBytes = 256 * 1024;

// A reply without an HTTP status, or one cut short below the HTTP layer (connection, TLS, time-out and proxy
// errors), failed in transport. Qt also reports HTTP statuses as errors (400 as
// ProtocolInvalidOperationError); those are judged by the status. Under a 2xx status any error is Qt refusing
// the body (a compressed body that does not decompress, a malformed answer): no result comes from it.
bool isTransportFailure(const QNetworkReply& reply, const QVariant& status)
{
    const QNetworkReply::NetworkError error = reply.error();
    if (!status.isValid())
        return true;
    if (error == QNetworkReply::NoError)
        return false;
    const int code = status.toInt();
    return error < QNetworkReply::ContentAccessDenied || (code >= 200 && code <= 299);
}

// Takes a reply's body as it arrives and refuses it once it passes `limit`: by its declared length when
// the header comes, else by the bytes received (counted after decompression). A refused body is dropped
// and the reply aborted; the bytes still on their way are skipped, never kept.
class BodyCollector : public QObject
{
public:
    BodyCollector(QNetworkReply* reply, qint64 limit)
        : m_reply(reply)
        , m_limit(limit)
    {
        reply->setReadBufferSize(kReadBufferBytes);
        connect(reply, &QNetworkReply::metaDataChanged, this, &BodyCollector::checkDeclaredLength);
        connect(reply, &QNetworkReply::readyRead, this, &BodyCollector::take);
    }

    bool isTooLarge() const { return m_tooLarge; }

    // The whole body, once the reply has finished.
    QByteArray takeBody()
    {
        take();
        return std::move(m_body);
    }

private:
    void checkDeclaredLength()
    {
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (!length.isValid())
            return;
        if (length.toLongLong() > m_limit)
            refuse();
        else if (m_body.isEmpty())
            m_body.reserve(qsizetype(length.toLongLong()));
    }

    void take()
    {
        const qint64 available = m_reply->bytesAvailable();
        if (!m_tooLarge && m_body.size() + available > m_limit)
            refuse();
        if (m_tooLarge) {
            m_reply->skip(available);
            return;
        }
        m_body += m_reply->readAll();
    }

    void refuse()
    {
        m_tooLarge = true;
        m_body = QByteArray();
        // Queued: aborting finishes the reply, which resumes the request while this signal is still
        // being delivered.
        QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
    }

    QNetworkReply* m_reply;
    qint64 m_limit;
    QByteArray m_body;
    bool m_tooLarge = false;
};

// Aborts the reply once `timeout` has passed on `clock`, unless `stop` is cancelled first.
QCoro::Task<> abortAfter(platform::Clock& clock, std::chrono::milliseconds timeout,
        platform::CancellationToken stop, QPointer<QNetworkReply> reply, std::shared_ptr<bool> timedOut)
{
    try {
        co_await clock.sleepFor(timeout, stop);
    } catch (const platform::CancelledError&) {
        co_return; // the answer came first
    }
    if (reply && reply->isRunning()) {
        *timedOut = true;
        reply->abort();
    }
}

} // namespace

RequestBuilder::RequestBuilder(const APIType& route, QUrl url, bool isDebugMode,
        QList<QSslCertificate> extraCaCertificates)
    : m_logger(kSubsystem, kCategory)
    , m_url(std::move(url))
    , m_verb(QByteArray(wireMethod(route.method()).data(), qsizetype(wireMethod(route.method()).size())))
    , m_headers(route.headers())
    , m_loggableBody(isDebugMode ? APIRequestBody(route).loggableText() : std::nullopt)
    , m_loggableHeaders(isDebugMode ? route.loggableHeaders() : HeaderFields{})
    , m_isDebugMode(isDebugMode)
    , m_extraCaCertificates(std::move(extraCaCertificates))
{
    if (auto body = APIRequestBody(route).text())
        m_body = QByteArray::fromStdString(*body);
}

QNetworkRequest RequestBuilder::makeRequest()
{
    QNetworkRequest request(m_url);
    // A redirect is judged like any other status outside 200-299, and the token headers never follow it to
    // another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // HTTP/1.1 keeps the header names in the exact case the backend expects.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Named here, Qt leaves the body compressed: it is decompressed with the rest of the reading, away from
    // the event loop's thread (Qt would decompress it there).
    request.setRawHeader("Accept-Encoding", "gzip, deflate");
    for (const auto& [name, value] : m_headers)
        request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    if (!m_extraCaCertificates.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(m_extraCaCertificates);
        request.setSslConfiguration(ssl);
    }

    if (m_isDebugMode) {
        log("URL: " + m_url.toString(QUrl::FullyEncoded).toStdString());
        log("Method: " + m_verb.toStdString());
        log("Body: " + m_loggableBody.value_or(std::string()));
        log("Headers: " + renderHeaders(m_loggableHeaders));
    }
    return request;
}

void RequestBuilder::log(std::string_view text) const
{
    if (m_isDebugMode)
        writeEntry(m_logger, kRequestPrefix, kRequestFormat, text);
}

std::string RequestBuilder::renderHeaders(const HeaderFields& headers)
{
    if (headers.empty())
        return "[:]";
    std::string out = "[";
    bool first = true;
    for (const auto& [name, value] : headers) {
        if (!first)
            out += ", ";
        first = false;
        out += '"';
        out += name;
        out += "\": \"";
        out += value;
        out += '"';
    }
    return out + "]";
}

API::API(QNetworkAccessManager* session, bool isDebugMode, Milliseconds timeout, platform::Clock& clock,
        QList<QSslCertificate> extraCaCertificates)
    : m_logger(kSubsystem, kCategory)
    , m_session(session)
    , m_isDebugMode(isDebugMode)
    , m_timeout(timeout)
    , m_clock(clock)
    , m_extraCaCertificates(std::move(extraCaCertificates))
{
}

std::shared_ptr<API> API::create(QNetworkAccessManager* session, bool isDebugMode, Milliseconds timeout,
        platform::Clock& clock, QList<QSslCertificate> extraCaCertificates)
{
    return std::shared_ptr<API>(
            new API(session, isDebugMode, timeout, clock, std::move(extraCaCertificates)));
}

QCoro::Task<RawAnswer> API::fetch(APIType route, Milliseconds timeout)
{
    const auto self = shared_from_this();
    const std::optional<QUrl> url = route.url();
    // The backend speaks HTTPS only; tokens and passwords never go out in clear text.
    if (!url || url->scheme() != QStringLiteral("https"))
        throw mapError(std::string(kBadURLText) + ": " + route.urlText());
    if (!m_session)
        throw mapError(std::string(kNoSessionText));

    RequestBuilder builder(route, *url, m_isDebugMode, m_extraCaCertificates);
    const QNetworkRequest request = builder.makeRequest();
    QNetworkReply* reply = builder.body()
            ? m_session->sendCustomRequest(request, builder.verb(), *builder.body())
            : m_session->sendCustomRequest(request, builder.verb());
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply,
            [](QNetworkReply* r) { r->deleteLater(); });

    BodyCollector collector(reply, kMaxAnswerBytes);

    platform::CancellationSource answered;
    const auto timedOut = std::make_shared<bool>(false);
    auto watchdog = abortAfter(m_clock, timeout, answered.token(), reply, timedOut);
    // The signal itself: QCoro's reply wrapper would load its network library into the provider.
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    answered.cancel();

    if (*timedOut)
        throw mapError(std::string(kTimedOutText));
    if (collector.isTooLarge())
        throw mapError(NetworkError::answerTooLarge(std::string(kTooLargeText)));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isTransportFailure(*reply, status)) {
        if (reply->error() == QNetworkReply::SslHandshakeFailedError)
            throw mapError(NetworkError::certificateError(reply->errorString().toStdString()));
        // Refused by the backend's host: the network works, nothing serves there (a backend that is down).
        if (reply->error() == QNetworkReply::ConnectionRefusedError)
            throw mapError(NetworkError::serverDown(reply->errorString().toStdString()));
        throw mapError(reply->errorString().toStdString());
    }

    co_return RawAnswer{status.toInt(), collector.takeBody(),
            reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(),
            reply->rawHeader("Content-Encoding"), reply->rawHeaderPairs()};
}

bool API::readsHere(const RawAnswer& raw)
{
    const QByteArray encoding = raw.contentEncoding.trimmed().toLower();
    return raw.body.size() <= kReadHereBytes && (encoding.isEmpty() || encoding == "identity");
}

QByteArray API::bodyAsUtf8(const QByteArray& body, const QByteArray& contentType)
{
    std::optional<QStringConverter::Encoding> encoding;
    for (const QByteArray& parameter : contentType.split(';')) {
        const QByteArray trimmed = parameter.trimmed();
        if (!trimmed.toLower().startsWith("charset="))
            continue;
        QByteArray name = trimmed.mid(8).trimmed();
        if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"'))
            name = name.mid(1, name.size() - 2);
        encoding = QStringConverter::encodingForName(name.constData());
        if (!encoding)
            return body;
    }
    if (!encoding)
        encoding = QStringConverter::encodingForData(body);
    if (!encoding || *encoding == QStringConverter::Utf8)
        return body;
    QStringDecoder decoder(*encoding);
    const QString text = decoder.decode(body);
    return decoder.hasError() ? body : text.toUtf8();
}

API::Decompressed API::decompressed(const QByteArray& body, const QByteArray& contentEncoding, qint64 limit)
{
    const QByteArray name = contentEncoding.trimmed().toLower();
    if (name.isEmpty() || name == "identity")
        return body.size() > limit ? Decompressed{{}, true, {}} : Decompressed{body, false, {}};
    if (name != "gzip" && name != "x-gzip" && name != "deflate")
        return {{}, false,
                "Decompression failed: the encoding " + name.left(64).toStdString() + " is not known"};
    // A gzip or zlib stream (15 + 32 reads either header); some servers send "deflate" bare (-15).
    std::string why = "the body ends early";
    for (const int windowBits : {15 + 32, -15}) {
        z_stream stream{};
        if (inflateInit2(&stream, windowBits) != Z_OK)
            return {{}, false, "Decompression failed: no memory"};
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.constData()));
        stream.avail_in = uInt(body.size());
        QByteArray out;
        char chunk[64 * 1024];
        int result = Z_OK;
        while (result == Z_OK) {
            stream.next_out = reinterpret_cast<Bytef*>(chunk);
            stream.avail_out = sizeof chunk;
            result = inflate(&stream, Z_NO_FLUSH);
            const qsizetype got = qsizetype(sizeof chunk - stream.avail_out);
            if (out.size() + got > limit) {
                inflateEnd(&stream);
                return {{}, true, {}};
            }
            out.append(chunk, got);
            if (result == Z_OK && stream.avail_in == 0 && got == 0)
                break; // the input ended before the stream did
        }
        if (stream.msg)
            why = stream.msg;
        inflateEnd(&stream);
        if (result == Z_STREAM_END)
            return {out, false, {}};
        if (result != Z_DATA_ERROR || name != "deflate" || windowBits < 0)
            break;
    }
    return {{}, false, "Decompression failed: " + why};
}

void API::download(const APIType& route, Milliseconds timeout)
{
    const std::optional<QUrl> url = route.url();
    if (!url || url->scheme() != QStringLiteral("https") || !m_session)
        return;
    RequestBuilder builder(route, *url, false, m_extraCaCertificates);
    QNetworkRequest request = builder.makeRequest();
    request.setTransferTimeout(int(timeout.count()));
    QNetworkReply* reply = builder.body()
            ? m_session->sendCustomRequest(request, builder.verb(), *builder.body())
            : m_session->sendCustomRequest(request, builder.verb());
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

void API::logResponse(std::string_view text) const
{
    if (m_isDebugMode)
        writeEntry(m_logger, kResponsePrefix, kResponseFormat, text);
}

void API::logFailure(std::string_view route, const NetworkError& error) const
{
    // A category of its own: the "API" one holds the debug trace, written only in debug mode.
    static const platform::Logger failures(kSubsystem, "Request");
    failures.warning("[API] request failed: " + std::string(route) + ": " + failureCause(error));
}

std::string API::routeForLog(const APIType& route)
{
    static constexpr std::string_view methods[] = {"GET", "POST", "PUT", "DELETE"};
    std::string text(methods[static_cast<int>(route.method())]);
    text += ' ';
    const std::optional<QUrl> url = route.url();
    if (!url)
        return text + "(an unusable address) (" + std::string(route.caseName()) + ")";
    QString path = url->path(QUrl::FullyEncoded);
    if (route.kind() != APIType::Case::custom) {
        // The table's path says which segments carry values: "/api/{version}/app/service/{}".
        const QStringList pattern = QString::fromLatin1(routeRow(route.kind()).path.data(),
                qsizetype(routeRow(route.kind()).path.size()))
                                            .split(QLatin1Char('/'));
        QStringList segments = path.split(QLatin1Char('/'));
        // The base address may hold a path of its own before the route's.
        const qsizetype offset = segments.size() - pattern.size();
        for (qsizetype i = 0; i < pattern.size() && offset >= 0; ++i) {
            if (pattern[i] == QLatin1String("{}"))
                segments[offset + i] = QStringLiteral("{}");
        }
        path = segments.join(QLatin1Char('/'));
    }
    text += url->toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::FullyEncoded)
                    .toStdString();
    return text + path.toStdString() + " (" + std::string(route.caseName()) + ")";
}

std::string API::failureCause(const NetworkError& error)
{
    std::string text;
    switch (error.kind()) {
    case NetworkError::Kind::validError:
        text = "status " + error.detail(); // "500\n<the error record>"
        break;
    case NetworkError::Kind::unauthorized:
        text = "status 401";
        break;
    default:
        text = error.detail().empty() ? std::string(error.what()) : error.detail();
        break;
    }
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    const std::size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string("no cause given") : text.substr(0, end + 1);
}

std::optional<NetworkError> API::validateStatus(int statusCode, const QByteArray& body)
{
    if (statusCode >= 200 && statusCode <= 299)
        return std::nullopt;
    if (statusCode == 401)
        return NetworkError::unauthorized();
    std::string text = std::to_string(statusCode) + "\n";
    if (auto record = json::tryDecodeText<ErrorModel>(
                std::string_view(body.constData(), std::size_t(body.size()))))
        text += json::describe(*record);
    return NetworkError::validError(std::move(text));
}

std::string API::localizedDescription(const NetworkError& error)
{
    switch (error.kind()) {
    case NetworkError::Kind::validError:
        return std::string(kGenericErrorText) + " (NetworkError.validError)";
    case NetworkError::Kind::decodeError:
        return std::string(kGenericErrorText) + " (NetworkError.decodeError)";
    case NetworkError::Kind::downloadError:
        return std::string(kGenericErrorText) + " (NetworkError.downloadError)";
    case NetworkError::Kind::unauthorized:
        return std::string(kGenericErrorText) + " (NetworkError.unauthorized)";
    }
    return std::string(kGenericErrorText);
}

std::string API::bodyFailureText(const QByteArray& body, const json::DecodeError& error)
{
    if (body.isEmpty())
        return "the body is empty";
    return error.what(); // the path and the rule; DecodeError never holds a value
}

// One member per field, named in lower case: HTTP field names are case-insensitive (HTTP/2 sends them in
// lower case), so "AUTHORIZATION" and "Authorization" are the same field. Qt has already joined the values
// of a repeated field with ", ", whatever the case of each name.
std::optional<QByteArray> API::headerText(const QList<std::pair<QByteArray, QByteArray>>& fields)
{
    json::Json object = json::Json::object();
    for (const auto& [name, value] : fields) {
        const std::string key = name.toLower().toStdString();
        const std::string text = value.toStdString();
        auto found = object.find(key);
        if (found == object.end())
            object[key] = text;
        else
            *found = found->get<std::string>() + ", " + text;
    }
    try {
        return QByteArray::fromStdString(object.dump()); // strict: a field that is not UTF-8 text is refused
    } catch (const json::Json::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> API::repeatedField(const QByteArray& header,
        const std::vector<std::string_view>& names)
{
    const auto object = json::parse(std::string_view(header.constData(), std::size_t(header.size())));
    if (!object || !object->is_object())
        return std::nullopt; // the header decode reports it
    for (const std::string_view name : names) {
        const std::string key = QByteArray(name.data(), qsizetype(name.size())).toLower().toStdString();
        const auto found = object->find(key);
        // Qt hands a repeated field over as one value joined with ", "; no token or member type holds a
        // comma, so a comma means the field came more than once and no single value can be trusted.
        if (found != object->end() && found->is_string()
                && found->get<std::string>().find(',') != std::string::npos)
            return key;
    }
    return std::nullopt;
}

std::string API::decodeFailure(const json::DecodeError& error)
{
    std::string text =
            "The data could not be read because it is not in the correct format. (" + error.reason();
    if (!error.path().empty())
        text += " at " + error.path();
    return text + ")";
}

NetworkError API::mapError(const NetworkError& error) const
{
    const std::string description = localizedDescription(error);
    logResponse("Error: " + description);
    logResponse(description);
    return error;
}

NetworkError API::mapFailure(const Failure& failure) const
{
    if (const auto* error = std::get_if<NetworkError>(&failure))
        return mapError(*error);
    return mapError(std::get<std::string>(failure));
}

void API::logUnreadBody(std::string_view route, std::string_view why)
{
    // Beside the failures: the request was answered, but what it asked for is not there.
    static const platform::Logger answers(kSubsystem, "Answer");
    answers.warning("[API] answer body not read: " + std::string(route) + ": " + std::string(why));
}

NetworkError API::mapError(const std::string& failure) const
{
    logResponse("Error: " + failure);
    return NetworkError::decodeError(failure);
}

// ErrorReportType

API::ErrorReportType API::ErrorReportType::terminateFail(std::optional<std::string> message)
{
    return ErrorReportType(TerminateFail{std::move(message)});
}

API::ErrorReportType API::ErrorReportType::serviceInfo(ServiceModel data)
{
    return ErrorReportType(ServiceInfo{std::move(data)});
}

API::ErrorReportType API::ErrorReportType::connectRetryMax(std::optional<std::string> subID,
        std::optional<std::string> vpnType, std::optional<std::string> publicIP)
{
    return ErrorReportType(ConnectRetryMax{std::move(subID), std::move(vpnType), std::move(publicIP)});
}

API::ErrorReportType API::ErrorReportType::tokenInvaild()
{
    return ErrorReportType(TokenInvaild{});
}

API::ErrorReportType API::ErrorReportType::connectInfo()
{
    return ErrorReportType(ConnectInfo{});
}

API::ErrorReportType API::ErrorReportType::connectProfile()
{
    return ErrorReportType(ConnectProfile{});
}

API::ErrorReportType API::ErrorReportType::vpnNEVPNErrorDomain()
{
    return ErrorReportType(VpnNEVPNErrorDomain{});
}

std::string API::ErrorReportType::errorType() const
{
    struct Visitor
    {
        std::string operator()(const TerminateFail&) const { return "Terminate Fail"; }
        std::string operator()(const ServiceInfo&) const { return "Service Info"; }
        std::string operator()(const ConnectRetryMax&) const { return "Connect Retry Max"; }
        std::string operator()(const TokenInvaild&) const { return "Token Invaild"; }
        std::string operator()(const ConnectInfo&) const { return "Connect Info"; }
        std::string operator()(const ConnectProfile&) const { return "Connect Profile"; }
        std::string operator()(const VpnNEVPNErrorDomain&) const { return "NEVPNErrorDomain"; }
    };
    return std::visit(Visitor{}, m_value);
}

std::string API::ErrorReportType::errorMessage() const
{
    struct Visitor
    {
        std::string operator()(const TerminateFail&) const { return "Terminate API is failed."; }
        std::string operator()(const ServiceInfo& info) const
        {
            return info.data.publicIP ? "Unknown service type." : "Public IP is null";
        }
        std::string operator()(const ConnectRetryMax&) const
        {
            return "Maximum reconnection attempts reached.";
        }
        std::string operator()(const TokenInvaild&) const { return "The token has expired."; }
        std::string operator()(const ConnectInfo&) const { return "No connection information available."; }
        std::string operator()(const ConnectProfile&) const
        {
            return "Failed to load profile during connection";
        }
        std::string operator()(const VpnNEVPNErrorDomain&) const
        {
            return "An error occurred in the NEVPNErrorDomain.";
        }
    };
    return std::visit(Visitor{}, m_value);
}

} // namespace ravix
