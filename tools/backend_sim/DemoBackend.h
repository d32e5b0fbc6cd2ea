#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <QByteArray>
#include <QUrl>

#include <nlohmann/json.hpp>

#include "tools/backend_sim/BackendSim.h"
#include "tools/backend_sim/SimData.h"

namespace ravix::tools {

// The default answers of every backend route, computed from a SimData set. Pure request-in,
// answer-out; it keeps the issued tokens, the services' connection state and the received error
// reports. Authorised routes take a request whose "Authorization" is an issued access token, or
// whose "ZELK-RT" is an issued refresh token (then a new access token is issued); both come back
// in the answer's "Authorization" and "ZELK-RT" fields. Anything else gets 401.
class DemoBackend
{
public:
    explicit DemoBackend(SimData data);

    Answer handle(const LoggedRequest& request, const QUrl& baseUrl);

    SimData& data() { return m_data; }
    void setData(SimData data);
    TokenPair issueTokens();
    void revokeTokens();

private:
    using Json = nlohmann::ordered_json;
    using Params = std::map<std::string, std::string>;

    struct Context
    {
        const LoggedRequest& request;
        const QUrl& baseUrl;
        Params path;      // captured path segments, percent-decoded
        Params query;     // query items, percent-decoded
        Json body;        // the request body when it is JSON, else null
        TokenPair tokens; // the pair that authorised the request
    };
    using RouteHandler = Answer (DemoBackend::*)(Context&);
    struct Route
    {
        const char* method;
        const char* pattern; // "/api/:version/app/service": ":version" takes v1 or v2, ":x" any segment
        bool authorised;
        RouteHandler handler;
    };

    static const std::vector<Route>& routes();
    static bool match(const char* pattern, const QByteArray& path, Params& params);

    std::optional<TokenPair> authorise(const LoggedRequest& request);
    const SimService* findService(const std::string& subID) const;

    Answer json(int status, const Json& body, const Context* authorised = nullptr) const;
    Answer error(int status, const std::string& code, const std::string& message) const;
    Answer envelope(const Json& data, Context& context, bool status = true) const;

    Answer appInfo(Context&);
    Answer appVersion(Context&);
    Answer updateFeed(Context&);
    Answer accountInfo(Context&);
    Answer login(Context&);
    Answer serviceList(Context&);
    Answer serviceDetail(Context&);
    Answer terminateRequest(Context&);
    Answer terminateStatus(Context&);
    Answer terminated(Context&);
    Answer connect(Context&);
    Answer assignReset(Context&);
    Answer restartStatus(Context&);
    Answer errorReport(Context&);
    Answer errorInfo(Context&);
    Answer noticeList(Context&);
    Answer noticeDetail(Context&);
    Answer productsInfo(Context&);
    Answer appStoreTokenExists(Context&);
    Answer appStoreOrder(Context&);
    Answer appStoreComplete(Context&);
    Answer appStoreCancel(Context&);
    Answer paymentList(Context&);
    Answer paymentDetail(Context&);
    Answer paymentProducts(Context&);
    Answer signUp(Context&);
    Answer idExists(Context&);
    Answer idFind(Context&);
    Answer passwordReset(Context&);
    Answer passwordIssue(Context&);
    Answer passwordMatch(Context&);
    Answer emailExists(Context&);
    Answer emailAuth(Context&);
    Answer emailAuthCode(Context&);
    Answer userCancel(Context&);
    Answer kcbToken(Context&);
    Answer kcbPopup(Context&);
    Answer kcbResult(Context&);

    SimData m_data;
    std::set<QByteArray> m_accessTokens;
    std::set<QByteArray> m_refreshTokens;
    std::map<std::string, std::string> m_connectedDevice; // subID -> device that holds the connection
    std::vector<Json> m_errorReports;
    std::set<std::string> m_signedUp;
    int m_nextOrder = 1;
};

} // namespace ravix::tools
