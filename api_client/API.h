#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api_client/APIType.h"
#include "api_client/LoginModel.h"
#include "api_client/NetworkError.h"
#include "api_client/ResponseEnvelope.h"
#include "api_client/ServiceModel.h"
#include "api_client/TokenModel.h"
#include "platform/async/Clock.h"
#include "platform/async/OffThread.h"
#include "platform/log/Log.h"

namespace ravix {

// Turns the parts of one route into a request and writes the request side of the debug output.
// Made for one request and dropped after it.
class RequestBuilder
{
public:
    RequestBuilder(const APIType& route, QUrl url, bool isDebugMode,
            QList<QSslCertificate> extraCaCertificates);

    // The request with its method, header fields (exact case) and body; writes the four request entries
    // "URL: ", "Method: ", "Body: " and "Headers: ", secrets redacted.
    QNetworkRequest makeRequest();

    const QByteArray& verb() const { return m_verb; }
    const std::optional<QByteArray>& body() const { return m_body; }

    // One request-side debug entry; nothing when the debug flag is off.
    void log(std::string_view text) const;

    // The rendering of a header map in the "Headers: " entry: ["Name": "value", ...], [:] when empty.
    static std::string renderHeaders(const HeaderFields& headers);

private:
    platform::Logger m_logger;
    QUrl m_url;
    QByteArray m_verb;
    std::optional<QByteArray> m_body;
    HeaderFields m_headers;
    std::optional<std::string> m_loggableBody;
    HeaderFields m_loggableHeaders;
    bool m_isDebugMode;
    QList<QSslCertificate> m_extraCaCertificates;
};

// What a transfer gave, before anything of it is read: the status, the body as it came (compressed or
// not) and the header fields.
struct RawAnswer
{
    int statusCode = 0;
    QByteArray body;
    QByteArray contentType;
    QByteArray contentEncoding;
    QList<std::pair<QByteArray, QByteArray>> fields;
};

// The request pipeline: sends one route with its time-out, judges the HTTP status, decodes the answer's
// header fields and body and delivers a HeaderBodyModel or throws a NetworkError. The transfer runs on the
// thread of the event loop, results are delivered and logged there; the body is decompressed, read and
// decoded on another thread (platform::runOffThread), so that a large answer never holds the loop up (a
// small uncompressed one is read on the loop's thread: see readsHere). Create
// it with create(); a request keeps its pipeline alive until it ends, so replacing the pipeline never cuts a
// request short.
class API : public std::enable_shared_from_this<API>
{
public:
    using Milliseconds = std::chrono::milliseconds;

    // The kinds of failed connection the client reports to the backend (requestErrorReport).
    class ErrorReportType
    {
    public:
        struct TerminateFail
        {
            std::optional<std::string> message; // kept, never sent
        };
        struct ServiceInfo
        {
            ServiceModel data;
        };
        struct ConnectRetryMax
        {
            std::optional<std::string> subID;
            std::optional<std::string> vpnType;
            std::optional<std::string> publicIP;
        };
        struct TokenInvaild
        {
        };
        struct ConnectInfo
        {
        };
        struct ConnectProfile
        {
        };
        struct VpnNEVPNErrorDomain
        {
        };
        using Value = std::variant<TerminateFail, ServiceInfo, ConnectRetryMax, TokenInvaild, ConnectInfo,
                ConnectProfile, VpnNEVPNErrorDomain>;

        static ErrorReportType terminateFail(std::optional<std::string> message = std::nullopt);
        static ErrorReportType serviceInfo(ServiceModel data);
        static ErrorReportType connectRetryMax(std::optional<std::string> subID,
                std::optional<std::string> vpnType, std::optional<std::string> publicIP);
        static ErrorReportType tokenInvaild();
        static ErrorReportType connectInfo();
        static ErrorReportType connectProfile();
        static ErrorReportType vpnNEVPNErrorDomain();

        // The type text sent as "errorType": "Terminate Fail", "Service Info", ...
        std::string errorType() const;
        // The fixed message sent as "errorMessage" for this kind.
        std::string errorMessage() const;

        const Value& value() const { return m_value; }

    private:
        explicit ErrorReportType(Value value)
            : m_value(std::move(value))
        {
        }
        Value m_value;
    };

    // `session` is not owned; a request made after it is gone fails with decodeError. `timeout` is kept for
    // the record only: every request runs with the time-out of its call. `extraCaCertificates` are trusted
    // beside the system's CAs.
    static std::shared_ptr<API> create(QNetworkAccessManager* session, bool isDebugMode, Milliseconds timeout,
            platform::Clock& clock = platform::Clock::system(),
            QList<QSslCertificate> extraCaCertificates = {});

    bool isDebugMode() const { return m_isDebugMode; }
    QNetworkAccessManager* session() const { return m_session; }
    platform::Clock& clock() const { return m_clock; }
    Milliseconds timeout() const { return m_timeout; } // the creation time-out; limits nothing
    const QList<QSslCertificate>& extraCaCertificates() const { return m_extraCaCertificates; }

    // Sends the route and decodes the answer header as TokenModel and the body as B. Throws NetworkError:
    // unauthorized for 401, validError for any other status outside 200-299, decodeError for a refused
    // address, a transport failure (also a reply Qt marks as failed, or a body that does not decompress,
    // under a 2xx status), an answer larger than kMaxAnswerBytes (after decompression), a request not done
    // (answer received and decoded) within `timeout`, or an answer header that does not decode or repeats a
    // field the header record reads. A body that does not decode gives an absent body, no error, and a
    // warning in the log (logUnreadBody).
    template <class B>
    QCoro::Task<HeaderBodyModel<TokenModel, B>> request(APIType route, Milliseconds timeout)
    {
        return requestWithHeader<TokenModel, B>(std::move(route), timeout);
    }

    // The same with the header record H (LoginHeaderModel for the login).
    template <class H, class B>
    QCoro::Task<HeaderBodyModel<H, B>> requestWithHeader(APIType route, Milliseconds timeout)
    {
        const auto self = shared_from_this(); // the pipeline lives while its request does
        const platform::Clock::TimePoint deadline = self->m_clock.now() + timeout;
        const std::string where = routeForLog(route);
        try {
            // Made outside the co_await expression: GCC 12 destroys braced temporaries inside one twice.
            auto fetching = self->fetch(std::move(route), timeout);
            RawAnswer raw = co_await std::move(fetching);
            std::optional<ReadAnswer<H, B>> read;
            if (readsHere(raw)) {
                read.emplace(readAnswer<H, B>(raw, self->m_isDebugMode));
            } else {
                // Read under the session, as its replies are: a request ends when its answer is read.
                auto reading = platform::runOffThread(
                        [raw = std::move(raw), debug = self->m_isDebugMode] {
                            return readAnswer<H, B>(raw, debug);
                        },
                        self->m_session.data());
                read.emplace(co_await std::move(reading));
            }
            HeaderBodyModel<H, B> pair = self->deliver(std::move(*read), where);
            // The time-out bounds the whole request, decoding included, not only the transfer.
            if (self->m_clock.now() >= deadline)
                throw self->mapError(std::string(kTimedOutText));
            co_return pair;
        } catch (const NetworkError& error) {
            self->logFailure(where, error);
            throw;
        }
    }

    // Starts the request and forgets it: no debug output, no result, no failure reported.
    void download(const APIType& route, Milliseconds timeout);

    // Stage 2's header text: the answer's header fields as one compact JSON object, a member per field
    // named in lower case. Nothing when a field is not UTF-8 text.
    static std::optional<QByteArray> headerText(const QList<std::pair<QByteArray, QByteArray>>& fields);

    // A failure found while reading an answer, as the error mapping takes it.
    using Failure = std::variant<NetworkError, std::string>;

    // An answer as read off the event loop's thread: a failure found before its status line is logged
    // (`early`) or after it (`late`), else the pair, the debug entries that go with it and why its body did
    // not decode. Nothing is logged while it is made.
    template <class H, class B>
    struct ReadAnswer
    {
        int statusCode = 0;
        std::optional<Failure> early;
        std::optional<Failure> late;
        HeaderBodyModel<H, B> pair;
        std::vector<std::string> entries;
        std::optional<std::string> bodyFailure;
    };

    // Stages 2 and 3 on any thread: the body decompressed (within kMaxAnswerBytes) and made UTF-8, the
    // status judged, the header fields made JSON text, then the decode step.
    template <class H, class B>
    static ReadAnswer<H, B> readAnswer(const RawAnswer& raw, bool isDebugMode)
    {
        ReadAnswer<H, B> read;
        read.statusCode = raw.statusCode;
        Decompressed body = decompressed(raw.body, raw.contentEncoding, kMaxAnswerBytes);
        const bool success = raw.statusCode >= 200 && raw.statusCode <= 299;
        if (body.tooLarge) {
            read.early = NetworkError::answerTooLarge(std::string(kTooLargeText));
            return read;
        }
        if (body.failure && success) {
            read.early = *body.failure; // no result comes from a body that does not decompress
            return read;
        }
        const QByteArray text = bodyAsUtf8(body.bytes, raw.contentType);
        if (auto failure = validateStatus(raw.statusCode, text)) {
            read.late = *failure;
            return read;
        }
        auto header = headerText(raw.fields);
        if (!header) {
            read.late = std::string(kBadHeaderText);
            return read;
        }
        decodeInto(HeaderBodyDataModel{std::move(*header), text}, isDebugMode, read);
        return read;
    }

    // Stage 3: the decode step with its "Header: " and "Body: " entries, rendered only in debug mode; a body
    // that does not decode adds a "Body not decoded: " entry with where and why.
    template <class H, class B>
    HeaderBodyModel<H, B> decode(const HeaderBodyDataModel& raw)
    {
        ReadAnswer<H, B> read;
        decodeInto(raw, m_isDebugMode, read);
        if (read.late)
            throw mapFailure(*read.late);
        for (const std::string& entry : read.entries)
            logResponse(entry);
        return std::move(read.pair);
    }

    // The body as its server meant it: gzip and deflate undone, at most `limit` bytes.
    struct Decompressed
    {
        QByteArray bytes;
        bool tooLarge = false;
        std::optional<std::string> failure; // "Decompression failed: ..."
    };
    static Decompressed decompressed(const QByteArray& body, const QByteArray& contentEncoding, qint64 limit);

    // The body as UTF-8, from the charset its Content-Type declares or, without one, the byte-order mark it
    // starts with (UTF-16 and UTF-32 answers). A charset Qt does not know, or bytes that are not of the one
    // declared, leave the body as it came: it then does not decode, which the log and the screen say.
    static QByteArray bodyAsUtf8(const QByteArray& body, const QByteArray& contentType);

    // The first of `names` whose field the answer carried more than once, in lower case.
    static std::optional<std::string> repeatedField(const QByteArray& header,
            const std::vector<std::string_view>& names);

    // One response-side debug entry; nothing when the debug flag is off.
    void logResponse(std::string_view text) const;

    // A failed request, once, at warning level also outside debug mode: its route and why it failed.
    void logFailure(std::string_view route, const NetworkError& error) const;
    // An answer whose body did not decode, at warning level also outside debug mode: its route and where
    // and why (never a value).
    static void logUnreadBody(std::string_view route, std::string_view why);
    // "GET https://host:port/api/v2/app/service/{} (serviceDetail)": the address without its query, and
    // with the values of its path segments left out (a member's ID or e-mail address may be one).
    static std::string routeForLog(const APIType& route);
    // Why a request failed, on one line: "status 500: <the server's message>", "Connection refused".
    static std::string failureCause(const NetworkError& error);

    // The status check: nothing for 200-299, unauthorized for 401, else validError with the status, a line
    // feed and the rendering of the body's ErrorModel (nothing after the line feed when it does not read).
    static std::optional<NetworkError> validateStatus(int statusCode, const QByteArray& body);

    // The text the debug output shows for an error that brings no text of its own.
    static std::string localizedDescription(const NetworkError& error);

    // Texts of failures that do not come from the server.
    static constexpr std::string_view kTimedOutText = "The request timed out.";
    static constexpr std::string_view kBadURLText = "unsupported URL";
    static constexpr std::string_view kNoSessionText = "The network session is gone.";
    static constexpr std::string_view kBadHeaderText = "The answer's header fields are not valid UTF-8 text.";
    static constexpr std::string_view kTooLargeText =
            "The answer is larger than the 4 MiB the client accepts.";
    // Followed by the field's name in lower case and a full stop.
    static constexpr std::string_view kRepeatedHeaderText = "The answer repeats the header field ";

    // Whether an answer is read on the event loop's thread: an uncompressed body of at most
    // kReadHereBytes reads in less time than the trip to another thread and back takes.
    static bool readsHere(const RawAnswer& raw);
    static constexpr qsizetype kReadHereBytes = 8 * 1024;

    // The largest answer body taken, counted after decompression. The largest real answers (a connection
    // profile with its certificates, a notice with its HTML, a page of a list) stay far below 100 KiB; a
    // larger answer is refused as it arrives, never held whole.
    static constexpr qint64 kMaxAnswerBytes = qint64{4} * 1024 * 1024;

private:
    API(QNetworkAccessManager* session, bool isDebugMode, Milliseconds timeout, platform::Clock& clock,
            QList<QSslCertificate> extraCaCertificates);

    // Stages 1 and 2: send, wait at most `timeout`, judge the status; the header fields as JSON text and the
    // body bytes. Throws NetworkError, after writing the "Error: " entries.
    QCoro::Task<RawAnswer> fetch(APIType route, Milliseconds timeout);

    template <class H, class B>
    static void decodeInto(const HeaderBodyDataModel& raw, bool isDebugMode, ReadAnswer<H, B>& read)
    {
        if (auto name = repeatedField(raw.header, json::readKeys<H>())) {
            read.late = std::string(kRepeatedHeaderText) + '"' + *name + "\".";
            return;
        }
        std::optional<json::DecodeError> bodyFailure;
        try {
            read.pair = decodeHeaderBody<H, B>(raw, &bodyFailure);
        } catch (const json::DecodeError& error) {
            read.late = decodeFailure(error);
            return;
        }
        // A record that reads any body is read for no value of it: nothing to say about it.
        if (bodyFailure && !std::is_same_v<B, EmptyModel>)
            read.bodyFailure = bodyFailureText(raw.body, *bodyFailure);
        if (isDebugMode) {
            read.entries.push_back("Header: " + json::describe(read.pair.header));
            read.entries.push_back("Body: " + json::describe(read.pair.body));
            if (bodyFailure)
                read.entries.push_back("Body not decoded: " + bodyFailureText(raw.body, *bodyFailure));
        }
    }

    // Logs what reading the answer found, on the event loop's thread, and gives the pair or throws.
    template <class H, class B>
    HeaderBodyModel<H, B> deliver(ReadAnswer<H, B> read, std::string_view route) const
    {
        if (read.early)
            throw mapFailure(*read.early);
        logResponse("Status Code: " + std::to_string(read.statusCode));
        if (read.late)
            throw mapFailure(*read.late);
        for (const std::string& entry : read.entries)
            logResponse(entry);
        if (read.bodyFailure)
            logUnreadBody(route, *read.bodyFailure);
        return std::move(read.pair);
    }

    static std::string decodeFailure(const json::DecodeError& error);
    static std::string bodyFailureText(const QByteArray& body, const json::DecodeError& error);

    // The error mapping: writes the "Error: " entries and gives the NetworkError to throw.
    NetworkError mapError(const NetworkError& error) const;
    NetworkError mapError(const std::string& failure) const;
    NetworkError mapFailure(const Failure& failure) const;

    platform::Logger m_logger;
    QPointer<QNetworkAccessManager> m_session;
    bool m_isDebugMode;
    Milliseconds m_timeout;
    platform::Clock& m_clock;
    QList<QSslCertificate> m_extraCaCertificates;
};

} // namespace ravix
