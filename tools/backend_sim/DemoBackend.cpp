#include "tools/backend_sim/DemoBackend.h"

#include <algorithm>

#include <QList>
#include <QRandomGenerator>

namespace ravix::tools {

namespace {

using Json = nlohmann::ordered_json;

constexpr int defaultPageSize = 20;
constexpr int maxPageSize = 1000;
constexpr int maxPage = 1000000; // keeps (page - 1) * size far from overflow
constexpr const char* emailVerificationCode = "246810";
constexpr const char* jsonContentType = "application/json;charset=UTF-8";

QByteArray randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    for (char& c : raw)
        c = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return raw.toHex();
}

std::string decoded(const QByteArray& text)
{
    return QByteArray::fromPercentEncoding(text).toStdString();
}

std::map<std::string, std::string> parseQuery(const QByteArray& query)
{
    std::map<std::string, std::string> items;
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

std::string text(const Json& object, const char* key)
{
    if (object.is_object() && object.contains(key) && object[key].is_string())
        return object[key].get<std::string>();
    return {};
}

std::string param(const std::map<std::string, std::string>& items, const std::string& key)
{
    const auto it = items.find(key);
    return it == items.end() ? std::string() : it->second;
}

// A 1-based page number ("0" reads as the first page too) and a size, from the query.
std::pair<std::int64_t, std::int64_t> paging(const std::map<std::string, std::string>& query)
{
    const auto number = [&](const char* key, std::int64_t fallback) {
        bool ok = false;
        const qint64 value = QByteArray::fromStdString(param(query, key)).toLongLong(&ok);
        return ok ? value : fallback;
    };
    const std::int64_t page = std::clamp<std::int64_t>(number("page", 1), 1, maxPage);
    const std::int64_t size = std::clamp<std::int64_t>(number("size", defaultPageSize), 1, maxPageSize);
    return {page, size};
}

template <typename T, typename Render>
Json pageBody(const std::vector<T>& items, std::int64_t page, std::int64_t size, Render render)
{
    Json data = Json::array();
    const std::int64_t total = static_cast<std::int64_t>(items.size());
    for (std::int64_t i = (page - 1) * size; i < std::min(total, page * size); ++i)
        data.push_back(render(items[static_cast<size_t>(i)]));
    return Json{{"status", true}, {"data", data},
            {"pagination", {{"totalElements", total}, {"totalPages", (total + size - 1) / size}}}};
}

Json serviceJson(const SimService& s)
{
    return Json{{"no", s.no}, {"subId", s.subID}, {"srvType", s.serviceType}, {"pubIp", s.publicIP},
            {"endDate", s.endDate}, {"payType", s.payType}, {"connectType", s.connectType},
            {"serviceEndedYn", s.serviceEndedYn}, {"regDate", s.registDate},
            {"hasUnpaidOrder", s.hasUnpaidOrder}};
}

Json codeMessage(const std::string& code, const std::string& message)
{
    return Json{{"code", code}, {"message", message}};
}

Json noticeSimple(const SimNotice& n)
{
    return Json{{"title", n.title}, {"regDate", n.registDate}, {"views", n.views}, {"no", n.no}};
}

} // namespace

DemoBackend::DemoBackend(SimData data)
    : m_data(std::move(data))
{
}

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

TokenPair DemoBackend::issueTokens()
{
    TokenPair pair{"at-" + randomHex(16), "rt-" + randomHex(16)};
    m_accessTokens.insert(pair.accessToken);
    m_refreshTokens.insert(pair.refreshToken);
    return pair;
}

void DemoBackend::revokeTokens()
{
    m_accessTokens.clear();
    m_refreshTokens.clear();
}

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
    if (authorised) {
        answer.headers.emplace_back("Authorization", authorised->tokens.accessToken);
        if (!authorised->tokens.refreshToken.isEmpty())
            answer.headers.emplace_back("ZELK-RT", authorised->tokens.refreshToken);
    }
    answer.body = QByteArray::fromStdString(body.dump());
    return answer;
}

Answer DemoBackend::error(int status, const std::string& code, const std::string& message) const
{
    return json(status, codeMessage(code, message));
}

Answer DemoBackend::envelope(const Json& data, Context& context, bool status) const
{
    return json(200, Json{{"status", status}, {"data", data}}, &context);
}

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
        Context context{request, baseUrl, std::move(path), parseQuery(request.query),
                Json::parse(request.body.toStdString(), nullptr, false), {}};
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

Answer DemoBackend::appInfo(Context&)
{
    return json(200,
            Json{{"status", true}, {"data", {{"tos", m_data.termsOfUse}, {"pp", m_data.privacyPolicy}}}});
}

Answer DemoBackend::appVersion(Context& c)
{
    const std::string platform = c.path["platform"];
    if (platform != "mac" && platform != "ios")
        return error(404, "NOT_FOUND", "Unknown platform.");
    const std::string feed = m_data.updateFeedUrl.empty()
            ? c.baseUrl.toString().toStdString() + "/downloads/update-feed.json"
            : m_data.updateFeedUrl;
    return json(200,
            Json{{"status", true},
                    {"data",
                            {{"platform", platform}, {"fileName", m_data.appFileName},
                                    {"version", m_data.appVersion}, {"filePath", feed}}}});
}

Answer DemoBackend::updateFeed(Context&)
{
    return Answer{200, {{"Content-Type", "application/json"}}, QByteArray::fromStdString(m_data.updateFeed),
            {}, false};
}

Answer DemoBackend::accountInfo(Context& c)
{
    const SimMember& m = m_data.member;
    const auto ended = std::count_if(m_data.services.begin(), m_data.services.end(),
            [](const SimService& s) { return s.serviceEndedYn == "Y"; });
    const auto inUse = static_cast<std::int64_t>(m_data.services.size()) - ended;
    return envelope(Json{{"mberId", m.id}, {"mberNm", m.name}, {"email", m.email}, {"phone", m.phone},
                            {"smsRcvYn", "Y"}, {"mailRcvYn", "N"}, {"point", m.point},
                            {"ipTicket", m.ipTicket}, {"useSvCnt", inUse},
                            {"expSvCnt", static_cast<std::int64_t>(ended)}},
            c);
}

Answer DemoBackend::login(Context& c)
{
    const std::string id = text(c.body, "mberId");
    const std::string password = text(c.body, "mberPw");
    if (id.empty() || id != m_data.member.id || password != m_data.member.password)
        return error(401, "LOGIN_FAILED", "The ID or password is incorrect.");
    const TokenPair pair = issueTokens();
    Answer answer = json(200, codeMessage("200", "Login success."));
    answer.headers.emplace_back("Authorization", pair.accessToken);
    answer.headers.emplace_back("ZELK-RT", pair.refreshToken);
    answer.headers.emplace_back("Member-Type", QByteArray::fromStdString(m_data.member.memberType));
    return answer;
}

Answer DemoBackend::serviceList(Context& c)
{
    const std::string connectType = param(c.query, "connectType");
    std::vector<SimService> selected;
    std::copy_if(m_data.services.begin(), m_data.services.end(), std::back_inserter(selected),
            [&](const SimService& s) { return connectType.empty() || s.connectType == connectType; });
    std::int64_t page = 1;
    std::int64_t size = std::max<std::int64_t>(1, static_cast<std::int64_t>(selected.size()));
    if (c.query.count("page") || c.query.count("size"))
        std::tie(page, size) = paging(c.query);
    return json(200, pageBody(selected, page, size, serviceJson), &c);
}

Answer DemoBackend::serviceDetail(Context& c)
{
    const SimService* service = findService(c.path["subId"]);
    if (!service)
        return error(404, "SERVICE_NOT_FOUND", "No such service.");
    return envelope(serviceJson(*service), c);
}

Answer DemoBackend::terminateRequest(Context& c)
{
    const std::string subID = text(c.body, "subId");
    if (!findService(subID))
        return envelope(codeMessage("SERVICE_NOT_FOUND", "No such service."), c, false);
    m_connectedDevice.erase(subID);
    return envelope(codeMessage("200", "The connection was terminated."), c);
}

Answer DemoBackend::terminateStatus(Context& c)
{
    const std::string subID = text(c.body, "subId");
    if (!findService(subID))
        return envelope(codeMessage("SERVICE_NOT_FOUND", "No such service."), c, false);
    const bool free = !m_connectedDevice.count(subID);
    return envelope(codeMessage("200", free ? "Not connected." : "Connected."), c, free);
}

Answer DemoBackend::terminated(Context& c)
{
    const std::string subID = text(c.body, "subId");
    if (!findService(subID))
        return envelope(nullptr, c, false);
    m_connectedDevice.erase(subID);
    return envelope(nullptr, c);
}

Answer DemoBackend::connect(Context& c)
{
    const std::string subID = text(c.body, "subId");
    const std::string type = text(c.body, "type");
    const SimService* service = findService(subID);
    const auto info = m_data.connectInfo.find(type);
    if (!service || service->serviceEndedYn != "N" || info == m_data.connectInfo.end())
        return envelope(nullptr, c, false);

    const ConnectInfo& ci = info->second;
    Json data = Json::object();
    data["pip"] = ci.publicIP.value_or(service->publicIP);
    if (ci.serverIP)
        data["sip"] = *ci.serverIP;
    if (ci.accessID)
        data["aid"] = *ci.accessID;
    if (ci.accessPassword)
        data["apw"] = *ci.accessPassword;
    if (ci.cert)
        data["cert"] = *ci.cert;
    const std::string device = text(c.body, "deviceId");
    m_connectedDevice[subID] = device.empty() ? "unknown" : device;
    return envelope(data, c, ci.status);
}

Answer DemoBackend::assignReset(Context& c)
{
    const std::string subID = text(c.body, "subId");
    if (!findService(subID))
        return envelope(codeMessage("SERVICE_NOT_FOUND", "No such service."), c, false);
    return envelope(codeMessage("200", "The assignment was reset."), c);
}

Answer DemoBackend::restartStatus(Context& c)
{
    const SimService* service = findService(param(c.query, "subId"));
    const bool ok = service && service->serviceEndedYn == "N" && !param(c.query, "deviceId").empty();
    return envelope(nullptr, c, ok);
}

Answer DemoBackend::errorReport(Context& c)
{
    if (!c.body.is_object())
        return error(400, "BAD_REQUEST", "The report is not a JSON object.");
    Json report = Json::object();
    for (const char* key : {"errorType", "errorCode", "errorMessage", "subId", "os", "protocol", "deviceName",
                 "srvType", "pubIp"}) {
        if (c.body.contains(key) && c.body[key].is_string())
            report[key] = c.body[key];
    }
    report["regDate"] = "2026-12-14 09:00:00";
    m_errorReports.push_back(std::move(report));
    return json(200, Json{{"status", true}, {"data", codeMessage("200", "Reported.")}});
}

Answer DemoBackend::errorInfo(Context&)
{
    return json(200, Json{{"status", true}, {"data", m_errorReports}});
}

Answer DemoBackend::noticeList(Context& c)
{
    const std::string keyword = param(c.query, "keyword");
    const std::string startDate = param(c.query, "startDate");
    const std::string endDate = param(c.query, "endDate");
    std::vector<SimNotice> selected;
    for (const SimNotice& n : m_data.notices) {
        const std::string day = n.registDate.substr(0, 10);
        if ((!keyword.empty() && n.title.find(keyword) == std::string::npos
                    && n.content.find(keyword) == std::string::npos)
                || (!startDate.empty() && day < startDate) || (!endDate.empty() && day > endDate))
            continue;
        selected.push_back(n);
    }
    const bool ascending = param(c.query, "sort") == "regDate,asc";
    std::stable_sort(selected.begin(), selected.end(), [&](const SimNotice& a, const SimNotice& b) {
        return ascending ? a.registDate < b.registDate : a.registDate > b.registDate;
    });
    const auto [page, size] = paging(c.query);
    return json(200, pageBody(selected, page, size, [](const SimNotice& n) {
        return Json{{"no", n.no}, {"title", n.title}, {"regAdmId", n.adminID}, {"views", n.views},
                {"regDate", n.registDate}};
    }));
}

Answer DemoBackend::noticeDetail(Context& c)
{
    bool ok = false;
    const qint64 no = QByteArray::fromStdString(c.path["no"]).toLongLong(&ok);
    if (!ok)
        return error(400, "BAD_REQUEST", "The notice number is not a number.");
    std::vector<const SimNotice*> byDate;
    for (const SimNotice& n : m_data.notices)
        byDate.push_back(&n);
    std::stable_sort(byDate.begin(), byDate.end(),
            [](const SimNotice* a, const SimNotice* b) { return a->registDate < b->registDate; });
    const auto it =
            std::find_if(byDate.begin(), byDate.end(), [no](const SimNotice* n) { return n->no == no; });
    if (it == byDate.end())
        return error(404, "NOT_FOUND", "No such notice.");
    const SimNotice& n = **it;
    Json files = Json::array();
    for (const SimFile& f : n.files)
        files.push_back(Json{{"fileName", f.fileName}, {"fileSize", f.fileSize}, {"url", f.url}});
    const Json previous = it == byDate.begin() ? Json(nullptr) : noticeSimple(**(it - 1));
    const Json next = it + 1 == byDate.end() ? Json(nullptr) : noticeSimple(**(it + 1));
    return json(200,
            Json{{"status", true},
                    {"data",
                            {{"title", n.title}, {"regAdmId", n.adminID}, {"regDate", n.registDate},
                                    {"content", n.content}, {"views", n.views}, {"fileInfos", files},
                                    {"preNotiData", previous}, {"nextNotiData", next}}}});
}

Answer DemoBackend::productsInfo(Context& c)
{
    const std::string serviceType = param(c.query, "srvType");
    const std::string payType = param(c.query, "payType");
    Json data = Json::array();
    for (const SimProduct& p : m_data.products) {
        if ((!serviceType.empty() && p.serviceType != serviceType)
                || (!payType.empty() && p.payType != payType))
            continue;
        data.push_back(Json{{"prdCode", p.code}, {"prdCnt", p.count}, {"prdPriceIos", p.price},
                {"prdDisc", p.discount}});
    }
    return envelope(data, c);
}

Answer DemoBackend::appStoreTokenExists(Context& c)
{
    return json(200, Json{{"status", false}}, &c);
}

Answer DemoBackend::appStoreOrder(Context& c)
{
    if (text(c.body, "subId").empty() && !c.body.contains("prdCode"))
        return envelope(nullptr, c, false);
    return envelope(Json{{"ordId", "ORD-AS-" + std::to_string(m_nextOrder++)}}, c);
}

Answer DemoBackend::appStoreComplete(Context& c)
{
    return envelope(Json{{"payNo", 1000 + m_nextOrder}, {"transactionID", text(c.body, "transactionId")}}, c);
}

Answer DemoBackend::appStoreCancel(Context& c)
{
    return envelope(codeMessage("200", "The order was cancelled."), c);
}

Answer DemoBackend::paymentList(Context& c)
{
    const auto [page, size] = paging(c.query);
    return json(200,
            pageBody(m_data.payments, page, size,
                    [](const SimPayment& p) {
                        return Json{{"payStts", p.status}, {"ordId", p.orderID}, {"payMthd", p.method},
                                {"srvType", p.serviceType}, {"payAmt", p.amount}, {"currency", p.currency},
                                {"regDate", p.registDate}, {"receipt", p.receipt},
                                {"prdPrice", p.productPrice}, {"virtDueDate", nullptr}};
                    }),
            &c);
}

Answer DemoBackend::paymentDetail(Context& c)
{
    const std::string orderID = c.path["orderId"];
    const auto it = std::find_if(m_data.payments.begin(), m_data.payments.end(),
            [&](const SimPayment& p) { return p.orderID == orderID; });
    if (it == m_data.payments.end())
        return error(404, "NOT_FOUND", "No such order.");
    const SimPayment& p = *it;
    const bool dynamic = p.serviceType == "dynamic";
    return envelope(Json{{"payStts", p.status}, {"ordId", p.orderID}, {"payMthd", p.method},
                            {"provider", "CARD"}, {"accHolder", nullptr}, {"accNum", nullptr},
                            {"virtDueDate", nullptr}, {"srvType", p.serviceType}, {"ordAmt", p.amount},
                            {"ordQuan", p.quantity}, {"sttcQuan", dynamic ? 0 : p.quantity},
                            {"dynmQuan", dynamic ? p.quantity : 0}, {"prdPrice", p.productPrice},
                            {"currency", p.currency}, {"payPoint", 0}, {"payAmt", p.amount},
                            {"payDate", p.registDate}, {"cnlPoint", nullptr}, {"cnlAmt", nullptr},
                            {"cnlDate", nullptr}, {"receipt", p.receipt}},
            c);
}

Answer DemoBackend::paymentProducts(Context& c)
{
    const std::string orderID = c.path["orderId"];
    const auto it = std::find_if(m_data.payments.begin(), m_data.payments.end(),
            [&](const SimPayment& p) { return p.orderID == orderID; });
    if (it == m_data.payments.end())
        return error(404, "NOT_FOUND", "No such order.");
    std::vector<SimService> bought;
    std::copy_if(m_data.services.begin(), m_data.services.end(), std::back_inserter(bought),
            [&](const SimService& s) { return s.serviceType == it->serviceType; });
    const auto [page, size] = paging(c.query);
    const SimPayment payment = *it;
    return json(200,
            pageBody(bought, page, size,
                    [&payment](const SimService& s) {
                        return Json{{"subId", s.subID}, {"prdCnt", 1}, {"discPrice", 0},
                                {"currency", payment.currency}, {"srvType", s.serviceType},
                                {"prdPrice", payment.productPrice}};
                    }),
            &c);
}

Answer DemoBackend::signUp(Context& c)
{
    const std::string id = text(c.body, "mberId");
    if (id.empty() || text(c.body, "mberPw").empty() || id == m_data.member.id || m_signedUp.count(id))
        return json(200, Json{{"status", false}});
    m_signedUp.insert(id);
    return json(200, Json{{"status", true}});
}

Answer DemoBackend::idExists(Context& c)
{
    const std::string id = c.path["id"];
    return json(200, Json{{"status", id == m_data.member.id || m_signedUp.count(id) > 0}});
}

Answer DemoBackend::idFind(Context& c)
{
    const SimMember& m = m_data.member;
    const std::string contact = text(c.body, "contact");
    const bool known = text(c.body, "mberNm") == m.name
            && (text(c.body, "phone") == m.phone || text(c.body, "email") == m.email || contact == m.phone
                    || contact == m.email);
    return json(200, Json{{"status", known}, {"data", known ? Json(m.id) : Json(nullptr)}});
}

Answer DemoBackend::passwordReset(Context& c)
{
    const bool known =
            text(c.body, "mberId") == m_data.member.id && text(c.body, "mberNm") == m_data.member.name;
    return json(200,
            Json{{"status", known},
                    {"data",
                            known ? codeMessage("200", "A reset link was sent.")
                                  : codeMessage("NOT_FOUND", "No such member.")}});
}

Answer DemoBackend::passwordIssue(Context& c)
{
    const bool known =
            text(c.body, "mberId") == m_data.member.id && text(c.body, "mberNm") == m_data.member.name;
    return json(200,
            Json{{"status", known},
                    {"data",
                            known ? codeMessage("200", "A temporary password was sent.")
                                  : codeMessage("NOT_FOUND", "No such member.")}});
}

Answer DemoBackend::passwordMatch(Context& c)
{
    return json(200, Json(text(c.body, "password") == m_data.member.password), &c);
}

Answer DemoBackend::emailExists(Context& c)
{
    return json(200, Json{{"status", c.path["email"] == m_data.member.email}});
}

Answer DemoBackend::emailAuth(Context& c)
{
    const bool ok = !text(c.body, "email").empty();
    return json(200,
            Json{{"status", ok},
                    {"data",
                            ok ? codeMessage("200", "The verification code was sent.")
                               : codeMessage("BAD_REQUEST", "No e-mail address.")}});
}

Answer DemoBackend::emailAuthCode(Context& c)
{
    const bool ok = text(c.body, "code") == emailVerificationCode;
    return json(200,
            Json{{"status", ok},
                    {"data",
                            ok ? codeMessage("200", "Verified.")
                               : codeMessage("CODE_MISMATCH", "The code is wrong.")}});
}

Answer DemoBackend::userCancel(Context& c)
{
    if (text(c.body, "mberPw") != m_data.member.password)
        return envelope(codeMessage("PASSWORD_MISMATCH", "The password is incorrect."), c, false);
    return envelope(codeMessage("200", "The membership was withdrawn."), c);
}

Answer DemoBackend::kcbToken(Context&)
{
    Answer answer =
            json(200, Json{{"accessToken", "kcb-" + randomHex(12).toStdString()}, {"expiresIn", 3600}});
    answer.headers.emplace_back("x-api-tran-id", "tran-" + randomHex(8));
    return answer;
}

Answer DemoBackend::kcbPopup(Context&)
{
    return json(200,
            Json{{"resultCode", "B000"}, {"resultMessage", "Success"},
                    {"requestId", "req-" + randomHex(6).toStdString()},
                    {"svcToken", "svc-" + randomHex(8).toStdString()},
                    {"encKey", randomHex(16).toStdString()}, {"encIv", randomHex(8).toStdString()}});
}

Answer DemoBackend::kcbResult(Context&)
{
    const SimMember& m = m_data.member;
    return json(200,
            Json{{"success", true},
                    {"data",
                            {{"resultCode", "B000"}, {"resultMessage", "Success"}, {"requestId", "req-1"},
                                    {"name", m.name}, {"birthDate", "19900101"}, {"sex", "M"},
                                    {"nfCode", "L"}, {"mobileCarrierCode", "SKT"}, {"phoneNumber", m.phone},
                                    {"phoneVerificationId", 4242}}}});
}

} // namespace ravix::tools
