/*
 * Answers requests from a table of routes and a SimData set, without any networking of its own.
 * handle() finds the route by path and method, gathers captures, query and body in a Context,
 * checks the tokens where the route asks for it and calls the handler; json(), error() and
 * envelope() shape the answers. issueTokens() and authorise() add to the same token sets, which
 * revokeTokens() and setData() empty, so an answer can depend on earlier calls.
 */
#include "tools/backend_sim/DemoBackend.h"

#include <algorithm>

#include <QList>

#include "tools/backend_sim/DemoRouteHelpers.h"

// The routes by area: DemoBackendAppRoutes.cpp, DemoBackendMemberRoutes.cpp, DemoBackendServiceRoutes.cpp and
// DemoBackendPaymentRoutes.cpp.

namespace ravix::tools {

using namespace demo;

namespace {

constexpr const char* jsonContentType = "application/json;charset=UTF-8";

std::string decoded(const QByteArray& text)
{
    return QByteArray::fromPercentEncoding(text).toStdString();
}

// Splits before decoding, so that %26 or %3D inside a value doesn't act as a separator.
// "a=1&a=2&b&c=x=y" gives a = "1", b = "" and c = "x=y".
std::map<std::string, std::string> parseQuery(const QByteArray& query)
{
    std::map<std::string, std::string> items;
    // split() on an empty array returns one empty item, which would be stored under an empty key.
    if (query.isEmpty())
        return items;
    for (const QByteArray& pair : query.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        const QByteArray key = equals < 0 ? pair : pair.left(equals);
        const QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        items.emplace(decoded(key), decoded(value)); // the first of a repeated key wins
    }
    return items;
}

} // namespace

DemoBackend::DemoBackend(SimData data)
    : m_data(std::move(data))
{
}

// The state gathered under the old data goes with it, so tokens issued before this call no longer
// authorise anything. Pointers from findService() are invalid afterwards.
void DemoBackend::setData(SimData data)
{
    m_data = std::move(data);
    m_accessTokens.clear();
    m_refreshTokens.clear();
    m_connectedDevice.clear();
    m_errorReports.clear();
    m_signedUp.clear();
    m_nextOrder = 1;
}

// Removes nothing from the sets, so pairs issued earlier stay valid.
TokenPair DemoBackend::issueTokens()
{
    TokenPair pair{"at-" + randomHex(16), "rt-" + randomHex(16)};
    m_accessTokens.insert(pair.accessToken);
    m_refreshTokens.insert(pair.refreshToken);
    return pair;
}

// Both sets have to be emptied: with a refresh token left, authorise() would issue a new access
// token for it.
void DemoBackend::revokeTokens()
{
    m_accessTokens.clear();
    m_refreshTokens.clear();
}

// Built once, on the first call. handle() takes the first row whose pattern and method both fit,
// so a row with a capture must come after a literal row that it would also match. The name after a
// colon becomes the key in Context::path.
const std::vector<DemoBackend::Route>& DemoBackend::routes()
{
    // clang-format off
    static const std::vector<Route> table{
        {"GET",    "/api/v1/config/info",                      false, &DemoBackend::appInfo},
        {"GET",    "/api/v1/config/version/:platform",         false, &DemoBackend::appVersion},
        {"GET",    "/downloads/update-feed.json",              false, &DemoBackend::updateFeed},
        {"GET",    "/api/v1/member",                           true,  &DemoBackend::accountInfo},
        {"DELETE", "/api/v1/member",                           true,  &DemoBackend::userCancel},
        {"POST",   "/api/login",                               false, &DemoBackend::login},
        {"GET",    "/api/:version/app/service",                true,  &DemoBackend::serviceList},
        {"GET",    "/api/v2/app/service/:subId",               true,  &DemoBackend::serviceDetail},
        {"POST",   "/api/:version/app/terminate",              true,  &DemoBackend::terminateRequest},
        {"POST",   "/api/v1/app/terminate/status",             true,  &DemoBackend::terminateStatus},
        {"POST",   "/api/:version/app/terminated",             true,  &DemoBackend::terminated},
        {"POST",   "/api/:version/app/connect",                true,  &DemoBackend::connect},
        {"POST",   "/api/v1/assign/reset",                     true,  &DemoBackend::assignReset},
        {"GET",    "/api/v1/app/restart/status",               true,  &DemoBackend::restartStatus},
        {"POST",   "/api/v1/app/error",                        false, &DemoBackend::errorReport},
        {"GET",    "/api/v1/app/error",                        false, &DemoBackend::errorInfo},
        {"GET",    "/api/v1/app/noti",                         false, &DemoBackend::noticeList},
        {"GET",    "/api/v1/app/noti/:no",                     false, &DemoBackend::noticeDetail},
        {"GET",    "/api/v1/payment/service/products",         true,  &DemoBackend::productsInfo},
        {"GET",    "/api/v1/appstore/ord/:uuid/exists",        true,  &DemoBackend::appStoreTokenExists},
        {"POST",   "/api/v1/appstore/payment/ord",             true,  &DemoBackend::appStoreOrder},
        {"POST",   "/api/v1/appstore/payment/complete",        true,  &DemoBackend::appStoreComplete},
        {"POST",   "/api/v1/appstore/payment/ord/failure",     true,  &DemoBackend::appStoreCancel},
        {"GET",    "/api/v1/history/payments",                 true,  &DemoBackend::paymentList},
        {"GET",    "/api/v1/history/payment/:orderId",         true,  &DemoBackend::paymentDetail},
        {"GET",    "/api/v1/history/payment/:orderId/products", true, &DemoBackend::paymentProducts},
        {"POST",   "/api/v1/user/sign-up",                     false, &DemoBackend::signUp},
        {"GET",    "/api/v1/user/:id/exists",                  false, &DemoBackend::idExists},
        {"POST",   "/api/v1/user/find-id",                     false, &DemoBackend::idFind},
        {"POST",   "/api/v1/user/reset-password",              false, &DemoBackend::passwordReset},
        {"POST",   "/api/v1/user/issue-password",              false, &DemoBackend::passwordIssue},
        {"POST",   "/api/v1/member/check-password",            true,  &DemoBackend::passwordMatch},
        {"GET",    "/api/v1/user/email/:email/exists",         false, &DemoBackend::emailExists},
        {"POST",   "/api/v1/user/send-verification",           false, &DemoBackend::emailAuth},
        {"POST",   "/api/v1/user/check-verification",          false, &DemoBackend::emailAuthCode},
        {"POST",   "/api/v1/kcb/token",                        false, &DemoBackend::kcbToken},
        {"POST",   "/api/v1/kcb/popup",                        false, &DemoBackend::kcbPopup},
        {"POST",   "/api/v1/kcb/result",                       false, &DemoBackend::kcbResult},
    };
    // clang-format on
    return table;
}

// Compares segment by segment and fills `params` only on a full match. "/api/:version/app/service"
// and "/api/v2/app/service" both split into five segments, the first one empty, and version = "v2"
// is captured. A trailing slash adds an empty segment and fails on the count. Literal segments are
// compared without decoding.
bool DemoBackend::match(const char* pattern, const QByteArray& path, Params& params)
{
    const QList<QByteArray> want = QByteArray(pattern).split('/');
    const QList<QByteArray> have = path.split('/');
    if (want.size() != have.size())
        return false;
    Params captured;
    for (qsizetype i = 0; i < want.size(); ++i) {
        if (want[i].startsWith(':')) {
            const std::string value = decoded(have[i]);
            if (have[i].isEmpty() || (want[i] == ":version" && value != "v1" && value != "v2"))
                return false;
            captured[want[i].mid(1).toStdString()] = value;
        } else if (want[i] != have[i]) {
            return false;
        }
    }
    params = std::move(captured);
    return true;
}

// Looks at the refresh token first: a known one is enough by itself and stays the same when the
// access token is renewed. Otherwise a known access token gives a pair with an empty refresh
// token. Nothing expires by time; tokens are good until the sets are cleared.
std::optional<TokenPair> DemoBackend::authorise(const LoggedRequest& request)
{
    const QByteArray access = request.header("Authorization").value_or(QByteArray());
    const QByteArray refresh = request.header("ZELK-RT").value_or(QByteArray());
    if (!refresh.isEmpty() && m_refreshTokens.count(refresh)) {
        if (!access.isEmpty() && m_accessTokens.count(access))
            return TokenPair{access, refresh};
        // An expired or missing access token is renewed from a good refresh token.
        TokenPair pair{"at-" + randomHex(16), refresh};
        m_accessTokens.insert(pair.accessToken);
        return pair;
    }
    if (!access.isEmpty() && m_accessTokens.count(access))
        return TokenPair{access, {}}; // an unknown refresh token is not echoed back
    return std::nullopt;
}

// The result points into m_data.services. It is null for an unknown ID and becomes invalid when
// the vector grows or is replaced.
const SimService* DemoBackend::findService(const std::string& subID) const
{
    const auto it = std::find_if(m_data.services.begin(), m_data.services.end(),
            [&](const SimService& s) { return s.subID == subID; });
    return it == m_data.services.end() ? nullptr : &*it;
}

Answer DemoBackend::json(int status, const Json& body, const Context* authorised) const
{
    Answer answer;
    answer.status = status;
    answer.headers.emplace_back("Content-Type", jsonContentType);
    // Only answers given a context carry tokens; this is how a client learns of a renewed access
    // token.
    if (authorised) {
        answer.headers.emplace_back("Authorization", authorised->tokens.accessToken);
        if (!authorised->tokens.refreshToken.isEmpty())
            answer.headers.emplace_back("ZELK-RT", authorised->tokens.refreshToken);
    }
    answer.body = QByteArray::fromStdString(body.dump());
    return answer;
}

// Passes no context, so these answers carry no tokens, even on an authorised route.
Answer DemoBackend::error(int status, const std::string& code, const std::string& message) const
{
    return json(status, codeMessage(code, message));
}

// The HTTP status is 200 even when `status` is false; that shows only in the body.
Answer DemoBackend::envelope(const Json& data, Context& context, bool status) const
{
    return json(200, Json{{"status", status}, {"data", data}}, &context);
}

// Tells an unknown path (404) from a known one with the wrong method (405): PUT /api/v1/member
// matches two patterns but neither method, so it ends with pathKnown set. Tokens are checked after
// the method, so that request gets 405 even without any.
Answer DemoBackend::handle(const LoggedRequest& request, const QUrl& baseUrl)
{
    bool pathKnown = false;
    for (const Route& route : routes()) {
        Params path;
        if (!match(route.pattern, request.path, path))
            continue;
        pathKnown = true;
        if (request.method.compare(route.method, Qt::CaseInsensitive) != 0)
            continue;
        // `context` refers to `request` and `baseUrl`, so it must not be kept beyond this call.
        Context context{request, baseUrl, std::move(path), parseQuery(request.query),
                Json::parse(request.body.toStdString(), nullptr, false), {}};
        // An empty or malformed body parses to a discarded value; null gives handlers an ordinary
        // value to test.
        if (context.body.is_discarded())
            context.body = nullptr;
        if (route.authorised) {
            const auto tokens = authorise(request);
            if (!tokens)
                return error(401, "UNAUTHORIZED", "Token Invalid");
            context.tokens = *tokens;
        }
        return (this->*route.handler)(context);
    }
    if (pathKnown)
        return error(405, "METHOD_NOT_ALLOWED", "Method not allowed.");
    return error(404, "NOT_FOUND", "No such route.");
}

} // namespace ravix::tools
