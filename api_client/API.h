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

// The request pipeline: sends one route with its time-out, judges the HTTP status, decodes the answer's
// header fields and body and delivers a HeaderBodyModel or throws a NetworkError. Everything runs on the
// thread of the event loop; results are delivered there. Create it with create(); a request keeps its
// pipeline alive until it ends, so replacing the pipeline never cuts a request short.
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
    // address, a transport failure (also a reply Qt marks as failed under a 2xx status), an answer larger
    // than kMaxAnswerBytes, a request not done (answer received and decoded) within `timeout`, or an answer
    // header that does not decode or repeats a field the header record reads. A body that does not decode
    // gives an absent body, no error.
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
            const HeaderBodyDataModel raw = co_await std::move(fetching);
            HeaderBodyModel<H, B> pair = self->decode<H, B>(raw);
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

    // Stage 3: the decode step with its "Header: " and "Body: " entries, rendered only in debug mode; a body
    // that does not decode adds a "Body not decoded: " entry with where and why.
    template <class H, class B>
    HeaderBodyModel<H, B> decode(const HeaderBodyDataModel& raw)
    {
        if (auto name = repeatedField(raw.header, json::readKeys<H>()))
            throw mapError(std::string(kRepeatedHeaderText) + '"' + *name + "\".");
        HeaderBodyModel<H, B> pair;
        std::optional<json::DecodeError> bodyFailure;
        try {
            pair = decodeHeaderBody<H, B>(raw, &bodyFailure);
        } catch (const json::DecodeError& error) {
            throw mapError(decodeFailure(error));
        }
        if (m_isDebugMode) {
            logResponse("Header: " + json::describe(pair.header));
            logResponse("Body: " + json::describe(pair.body));
            if (bodyFailure)
                logResponse("Body not decoded: " + bodyFailureText(raw.body, *bodyFailure));
        }
        return pair;
    }

    // The first of `names` whose field the answer carried more than once, in lower case.
    static std::optional<std::string> repeatedField(const QByteArray& header,
            const std::vector<std::string_view>& names);

    // One response-side debug entry; nothing when the debug flag is off.
    void logResponse(std::string_view text) const;

    // A failed request, once, at warning level also outside debug mode: its route and why it failed.
    void logFailure(std::string_view route, const NetworkError& error) const;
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

    // The largest answer body taken, counted after decompression. The largest real answers (a connection
    // profile with its certificates, a notice with its HTML, a page of a list) stay far below 100 KiB; a
    // larger answer is refused as it arrives, never held whole.
    static constexpr qint64 kMaxAnswerBytes = qint64{4} * 1024 * 1024;

private:
    API(QNetworkAccessManager* session, bool isDebugMode, Milliseconds timeout, platform::Clock& clock,
            QList<QSslCertificate> extraCaCertificates);

    // Stages 1 and 2: send, wait at most `timeout`, judge the status; the header fields as JSON text and the
    // body bytes. Throws NetworkError, after writing the "Error: " entries.
    QCoro::Task<HeaderBodyDataModel> fetch(APIType route, Milliseconds timeout);

    static std::string decodeFailure(const json::DecodeError& error);
    static std::string bodyFailureText(const QByteArray& body, const json::DecodeError& error);

    // The error mapping: writes the "Error: " entries and gives the NetworkError to throw.
    NetworkError mapError(const NetworkError& error) const;
    NetworkError mapError(const std::string& failure) const;

    platform::Logger m_logger;
    QPointer<QNetworkAccessManager> m_session;
    bool m_isDebugMode;
    Milliseconds m_timeout;
    platform::Clock& m_clock;
    QList<QSslCertificate> m_extraCaCertificates;
};

} // namespace ravix
