#include "api_client/APIType.h"

#include <array>

namespace ravix {

namespace {

constexpr std::string_view contentTypeName = "Content-Type";
constexpr std::string_view contentTypeJson = "application/json";

constexpr std::array<std::string_view, APIType::caseCount> caseNames = {"custom", "appInfo", "appVersion",
        "accountInfo", "login", "serviceInfo", "serviceDetail", "terminateRequest", "terminateStatus", "terminated",
        "connect", "assignReset", "restart", "errorReport", "errorInfo", "announcement", "announcementDetail",
        "productsInfo", "uniqueAppAccountToken", "orderAppStore", "orderCompleteAppStore", "orderCancelAppStore",
        "paymentList", "paymentDetail", "paymentProducts", "signup", "idDuplicate", "idFind", "passwordReset",
        "passwordIssueTmp", "passwordMatch", "emailDuplicate", "emailAuth", "emailAuthCode", "userCancel",
        "kcbAuthToken", "kcbAuth", "kcbAuthResult"};

bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~';
}

// Percent-encodes every byte but the unreserved characters and `keep`. UTF-8 text becomes %XX per byte.
std::string percentEncoded(std::string_view value, std::string_view keep)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (isUnreserved(c) || keep.find(c) != std::string_view::npos) {
            out += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

// A path segment may keep "@" (an e-mail address); "/", "?", "#", "%", ";" and the rest are encoded.
std::string pathValue(std::string_view value)
{
    return percentEncoded(value, "@");
}

// A query value may keep "," (a sort such as "regDate,desc"), ":" and "@"; "&", "=", "+" and "#" are encoded.
std::string queryValue(std::string_view value)
{
    return percentEncoded(value, ",:@");
}

bool isDotSegment(std::string_view value)
{
    return value == "." || value == "..";
}

bool isPrintableAscii(std::string_view text)
{
    for (const char c : text) {
        if (c <= 0x20 || c >= 0x7F)
            return false;
    }
    return true;
}

std::string tokenText(const std::optional<std::string>& token)
{
    return token.value_or(std::string());
}

void setHeader(HeaderFields& headers, std::string_view name, std::string value)
{
    for (auto& [existingName, existingValue] : headers) {
        if (existingName == name) {
            existingValue = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::string(name), std::move(value));
}

} // namespace

APIType::APIType(Case kind, std::string baseURL, std::optional<TokenModel> token, Payload payload,
        std::optional<APIVersion> version)
    : m_case(kind)
    , m_baseURL(std::move(baseURL))
    , m_token(std::move(token))
    , m_payload(std::move(payload))
    , m_version(version)
{
}

APIType APIType::custom(std::string uri, HTTPMethod method, HeaderFields header, json::Json body)
{
    return {Case::custom, {}, std::nullopt, CustomRoute{std::move(uri), method, std::move(header), std::move(body)}};
}

APIType APIType::appInfo(std::string baseURL)
{
    return {Case::appInfo, std::move(baseURL), std::nullopt, std::monostate{}};
}

APIType APIType::appVersion(std::string baseURL, OSPlatform platform)
{
    return {Case::appVersion, std::move(baseURL), std::nullopt, platform};
}

APIType APIType::accountInfo(std::string baseURL, TokenModel token)
{
    return {Case::accountInfo, std::move(baseURL), std::move(token), std::monostate{}};
}

APIType APIType::login(std::string baseURL, LoginDataModel data)
{
    return {Case::login, std::move(baseURL), std::nullopt, std::move(data)};
}

APIType APIType::serviceInfo(APIVersion version, std::string baseURL, TokenModel token,
        std::optional<ServiceDataModel> data)
{
    return {Case::serviceInfo, std::move(baseURL), std::move(token), std::move(data), version};
}

APIType APIType::serviceDetail(std::string baseURL, TokenModel token, std::string subID)
{
    return {Case::serviceDetail, std::move(baseURL), std::move(token), std::move(subID)};
}

APIType APIType::terminateRequest(APIVersion version, std::string baseURL, TokenModel token, SubIDDeviceDataModel data)
{
    return {Case::terminateRequest, std::move(baseURL), std::move(token), std::move(data), version};
}

APIType APIType::terminateStatus(std::string baseURL, TokenModel token, SubIDModel data)
{
    return {Case::terminateStatus, std::move(baseURL), std::move(token), std::move(data)};
}

APIType APIType::terminated(APIVersion version, std::string baseURL, TokenModel token, SubIDModel data)
{
    return {Case::terminated, std::move(baseURL), std::move(token), std::move(data), version};
}

APIType APIType::connect(APIVersion version, std::string baseURL, TokenModel token, ConnectDataModel data)
{
    return {Case::connect, std::move(baseURL), std::move(token), std::move(data), version};
}

APIType APIType::assignReset(std::string baseURL, TokenModel token, SubIDModel data)
{
    return {Case::assignReset, std::move(baseURL), std::move(token), std::move(data)};
}

APIType APIType::restart(std::string baseURL, TokenModel token, SubIDDeviceDataModel data)
{
    return {Case::restart, std::move(baseURL), std::move(token), std::move(data)};
}

APIType APIType::errorReport(std::string baseURL, ErrorDataModel data)
{
    return {Case::errorReport, std::move(baseURL), std::nullopt, std::move(data)};
}

APIType APIType::errorInfo(std::string baseURL, ErrorDataModel data)
{
    return {Case::errorInfo, std::move(baseURL), std::nullopt, std::move(data)};
}

APIType APIType::announcement(std::string baseURL, SearchModel data)
{
    return {Case::announcement, std::move(baseURL), std::nullopt, std::move(data)};
}

APIType APIType::announcementDetail(std::string baseURL, std::int64_t no)
{
    return {Case::announcementDetail, std::move(baseURL), std::nullopt, no};
}

APIType APIType::productsInfo(std::string baseURL, TokenModel token, ProductInfoDataModel data)
{
    return {Case::productsInfo, std::move(baseURL), std::move(token), std::move(data)};
}

APIType APIType::uniqueAppAccountToken(std::string baseURL, TokenModel token, UniqueAppAccountTokenDataModel data)
{
    return {Case::uniqueAppAccountToken, std::move(baseURL), std::move(token), std::move(data)};
}

APIType APIType::orderAppStore(std::string baseURL, TokenModel token, OrderAppStoreDataModel data)
{
    return {Case::orderAppStore, std::move(baseURL), std::move(token), std::move(data)};
}

APIType APIType::orderCompleteAppStore(std::string baseURL, TokenModel token, OrderCompleteAppStoreDataModel data)
{
    return {Case::orderCompleteAppStore, std::move(baseURL), std::move(token), std::move(data)};
}

APIType APIType::orderCancelAppStore(std::string baseURL, TokenModel token, OrderCancelAppStoreDataModel data)
{
    return {Case::orderCancelAppStore, std::move(baseURL), std::move(token), std::move(data)};
}

APIType APIType::paymentList(std::string baseURL, TokenModel token, PaymentListDataModel data)
{
    return {Case::paymentList, std::move(baseURL), std::move(token), std::move(data)};
}

APIType APIType::paymentDetail(std::string baseURL, TokenModel token, OrderIDDataModel data)
{
    return {Case::paymentDetail, std::move(baseURL), std::move(token), std::move(data)};
}

APIType APIType::paymentProducts(std::string baseURL, TokenModel token, PaymentProductDataModel data)
{
    return {Case::paymentProducts, std::move(baseURL), std::move(token), std::move(data)};
}

APIType APIType::signup(std::string baseURL, SignUpDataModel data)
{
    return {Case::signup, std::move(baseURL), std::nullopt, std::move(data)};
}

APIType APIType::idDuplicate(std::string baseURL, std::string id)
{
    return {Case::idDuplicate, std::move(baseURL), std::nullopt, std::move(id)};
}

APIType APIType::idFind(std::string baseURL, IDFindDataModel data)
{
    return {Case::idFind, std::move(baseURL), std::nullopt, std::move(data)};
}

APIType APIType::passwordReset(std::string baseURL, PasswordIssueTmpDataModel data)
{
    return {Case::passwordReset, std::move(baseURL), std::nullopt, std::move(data)};
}

APIType APIType::passwordIssueTmp(std::string baseURL, PasswordIssueTmpDataModel data)
{
    return {Case::passwordIssueTmp, std::move(baseURL), std::nullopt, std::move(data)};
}

APIType APIType::passwordMatch(std::string baseURL, TokenModel token, PasswordDataModel data)
{
    return {Case::passwordMatch, std::move(baseURL), std::move(token), std::move(data)};
}

APIType APIType::emailDuplicate(std::string baseURL, std::string email)
{
    return {Case::emailDuplicate, std::move(baseURL), std::nullopt, std::move(email)};
}

APIType APIType::emailAuth(std::string baseURL, EmailAuthDataModel data)
{
    return {Case::emailAuth, std::move(baseURL), std::nullopt, std::move(data)};
}

APIType APIType::emailAuthCode(std::string baseURL, EmailAuthCodeDataModel data)
{
    return {Case::emailAuthCode, std::move(baseURL), std::nullopt, std::move(data)};
}

APIType APIType::userCancel(std::string baseURL, TokenModel token, PasswordDataModel data)
{
    return {Case::userCancel, std::move(baseURL), std::move(token), std::move(data)};
}

APIType APIType::kcbAuthToken(std::string baseURL)
{
    return {Case::kcbAuthToken, std::move(baseURL), std::nullopt, std::monostate{}};
}

APIType APIType::kcbAuth(std::string baseURL, KCBAuthDataModel data)
{
    return {Case::kcbAuth, std::move(baseURL), std::nullopt, std::move(data)};
}

APIType APIType::kcbAuthResult(std::string baseURL, KCBAuthResultDataModel data)
{
    return {Case::kcbAuthResult, std::move(baseURL), std::nullopt, std::move(data)};
}

std::string_view APIType::caseName() const
{
    return caseNames[static_cast<std::size_t>(m_case)];
}

APIType::Address APIType::address() const
{
    Address result;
    if (m_case == Case::custom) {
        result.text = data<CustomRoute>().uri;
        return result;
    }
    std::string& url = result.text;
    url = m_baseURL;
    const auto version = [this] { return std::string(rawValue(m_version.value_or(APIVersion::v1))); };
    const auto segment = [&result](std::string_view value) {
        if (isDotSegment(value))
            result.refused = true;
        return pathValue(value);
    };

    switch (m_case) {
    case Case::custom:
        break;
    case Case::appInfo:
        url += "/api/v1/config/info";
        break;
    case Case::appVersion:
        url += "/api/v1/config/version/";
        url += rawValue(data<OSPlatform>());
        break;
    case Case::accountInfo:
        url += "/api/v1/member";
        break;
    case Case::login:
        url += "/api/login";
        break;
    case Case::serviceInfo: {
        url += "/api/" + version() + "/app/service";
        if (const auto& paging = data<std::optional<ServiceDataModel>>()) {
            url += "?page=" + std::to_string(paging->page) + "&size=" + std::to_string(paging->size);
            if (!paging->connectType.empty())
                url += "&connectType=" + queryValue(paging->connectType);
        }
        break;
    }
    case Case::serviceDetail:
        url += "/api/v2/app/service/" + segment(data<std::string>());
        break;
    case Case::terminateRequest:
        url += "/api/" + version() + "/app/terminate";
        break;
    case Case::terminateStatus:
        url += "/api/v1/app/terminate/status";
        break;
    case Case::terminated:
        url += "/api/" + version() + "/app/terminated";
        break;
    case Case::connect:
        url += "/api/" + version() + "/app/connect";
        break;
    case Case::assignReset:
        url += "/api/v1/assign/reset";
        break;
    case Case::restart: {
        const auto& d = data<SubIDDeviceDataModel>();
        url += "/api/v1/app/restart/status?subId=" + queryValue(d.subID) + "&deviceId=" + queryValue(d.deviceID);
        break;
    }
    case Case::errorReport:
    case Case::errorInfo:
        url += "/api/v1/app/error";
        break;
    case Case::announcement: {
        const auto& search = data<SearchModel>();
        url += "/api/v1/app/noti?";
        const std::pair<std::string_view, const std::string*> filters[] = {{"startDate", &search.startDate},
                {"endDate", &search.endDate}, {"target", &search.target}, {"keyword", &search.keyword},
                {"sort", &search.sort}};
        for (const auto& [name, value] : filters) {
            if (!value->empty())
                url += std::string(name) + "=" + queryValue(*value) + "&";
        }
        url += "size=" + std::to_string(search.size) + "&page=" + std::to_string(search.page);
        break;
    }
    case Case::announcementDetail:
        url += "/api/v1/app/noti/" + std::to_string(data<std::int64_t>());
        break;
    case Case::productsInfo: {
        const auto& d = data<ProductInfoDataModel>();
        url += "/api/v1/payment/service/products?srvType=" + queryValue(d.serviceType)
                + "&payType=" + queryValue(d.payType);
        break;
    }
    case Case::uniqueAppAccountToken:
        url += "/api/v1/appstore/ord/" + segment(data<UniqueAppAccountTokenDataModel>().uuid) + "/exists";
        break;
    case Case::orderAppStore:
        url += "/api/v1/appstore/payment/ord";
        break;
    case Case::orderCompleteAppStore:
        url += "/api/v1/appstore/payment/complete";
        break;
    case Case::orderCancelAppStore:
        url += "/api/v1/appstore/payment/ord/failure";
        break;
    case Case::paymentList: {
        const auto& d = data<PaymentListDataModel>();
        url += "/api/v1/history/payments?page=" + std::to_string(d.page) + "&size=" + std::to_string(d.size)
                + "&sort=" + queryValue(d.sort);
        break;
    }
    case Case::paymentDetail:
        url += "/api/v1/history/payment/" + segment(data<OrderIDDataModel>().orderID);
        break;
    case Case::paymentProducts: {
        const auto& d = data<PaymentProductDataModel>();
        url += "/api/v1/history/payment/" + segment(d.orderID) + "/products?page=" + std::to_string(d.page)
                + "&size=" + std::to_string(d.size) + "&sort=" + queryValue(d.sort);
        break;
    }
    case Case::signup:
        url += "/api/v1/user/sign-up";
        break;
    case Case::idDuplicate:
        url += "/api/v1/user/" + segment(data<std::string>()) + "/exists";
        break;
    case Case::idFind:
        url += "/api/v1/user/find-id";
        break;
    case Case::passwordReset:
        url += "/api/v1/user/reset-password";
        break;
    case Case::passwordIssueTmp:
        url += "/api/v1/user/issue-password";
        break;
    case Case::passwordMatch:
        url += "/api/v1/member/check-password";
        break;
    case Case::emailDuplicate:
        url += "/api/v1/user/email/" + segment(data<std::string>()) + "/exists";
        break;
    case Case::emailAuth:
        url += "/api/v1/user/send-verification";
        break;
    case Case::emailAuthCode:
        url += "/api/v1/user/check-verification";
        break;
    case Case::userCancel:
        url += "/api/v1/member";
        break;
    case Case::kcbAuthToken:
        url += "/api/v1/kcb/token";
        break;
    case Case::kcbAuth:
        url += "/api/v1/kcb/popup";
        break;
    case Case::kcbAuthResult:
        url += "/api/v1/kcb/result";
        break;
    }
    return result;
}

std::string APIType::urlText() const
{
    return address().text;
}

std::optional<QUrl> APIType::url() const
{
    const Address composed = address();
    if (composed.refused || !isPrintableAscii(composed.text))
        return std::nullopt;
    if (m_case != Case::custom && m_baseURL.find_first_of("?#") != std::string::npos)
        return std::nullopt;
    QUrl url(QString::fromStdString(composed.text), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty() || url.hasFragment())
        return std::nullopt;
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return std::nullopt;
    return url;
}

HTTPMethod APIType::method() const
{
    switch (m_case) {
    case Case::custom:
        return data<CustomRoute>().method;
    case Case::appInfo:
    case Case::appVersion:
    case Case::accountInfo:
    case Case::serviceInfo:
    case Case::serviceDetail:
    case Case::restart:
    case Case::errorInfo:
    case Case::announcement:
    case Case::announcementDetail:
    case Case::productsInfo:
    case Case::uniqueAppAccountToken:
    case Case::paymentList:
    case Case::paymentDetail:
    case Case::paymentProducts:
    case Case::idDuplicate:
    case Case::emailDuplicate:
        return HTTPMethod::get;
    case Case::userCancel:
        return HTTPMethod::delete_;
    default:
        return HTTPMethod::post;
    }
}

HeaderFields APIType::headers() const
{
    if (m_case == Case::custom)
        return data<CustomRoute>().header;
    HeaderFields headers{{std::string(contentTypeName), std::string(contentTypeJson)}};
    if (m_token) {
        // An absent token still sends its field, empty: the server decides.
        setHeader(headers, TokenModel::CodingKeys::accessUpper, tokenText(m_token->accessToken));
        setHeader(headers, TokenModel::CodingKeys::refreshUpper, tokenText(m_token->refreshToken));
    }
    switch (m_case) {
    case Case::login:
        setHeader(headers, "X-Platform", std::string(rawValue(data<LoginDataModel>().xPlatform)));
        break;
    case Case::kcbAuth:
        setHeader(headers, "Authorization", data<KCBAuthDataModel>().accessToken);
        setHeader(headers, "x-api-tran-id", data<KCBAuthDataModel>().transactionID);
        break;
    case Case::kcbAuthResult:
        setHeader(headers, "Authorization", data<KCBAuthResultDataModel>().accessToken);
        setHeader(headers, "x-api-tran-id", data<KCBAuthResultDataModel>().transactionID);
        break;
    default:
        break;
    }
    return headers;
}

HeaderFields APIType::loggableHeaders() const
{
    // The token pair's fields are the header fields that hold secrets.
    const auto secretNames = json::secretKeys<TokenModel>();
    HeaderFields fields = headers();
    for (auto& [name, value] : fields) {
        for (const auto secretName : secretNames) {
            if (name == secretName && !value.empty())
                value = std::string(json::redactedText);
        }
    }
    return fields;
}

} // namespace ravix
