#pragma once

#include <QUrl>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api_client/APIVocabulary.h"
#include "api_client/AppStoreDataModel.h"
#include "api_client/ConnectionDataModel.h"
#include "api_client/ErrorDataModel.h"
#include "api_client/KCBDataModel.h"
#include "api_client/MemberDataModel.h"
#include "api_client/PaymentDataModel.h"
#include "api_client/RequestFields.h"
#include "api_client/SearchModel.h"
#include "api_client/TokenModel.h"
#include "platform/json/Json.h"

namespace ravix {

// Header fields of a request in the order they are set; names in exact case.
using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// The free-form route: its own address, method, header fields and body members.
struct CustomRoute
{
    std::string uri{};
    HTTPMethod method = HTTPMethod::get;
    HeaderFields header{};
    json::Json body = json::Json::object(); // members of any JSON type; always sent, {} when empty
};

// One backend request: the route (a row of the route table, APIRouteTable.cpp, gives its address, method,
// header fields and body rule) and its values, the payload that fills the address, the route's own header
// fields and the body APIRequestBody writes. Build it with the static function named after the route; the
// arguments follow the route's associated values.
// Path and query values are percent-encoded, so no value can change which route or which query a request
// names; a value that is a whole "." or ".." path segment makes url() refuse the address.
class APIType
{
public:
    // Declaration order is the tag order 0 to 37.
    enum class Case : std::uint8_t {
        custom,
        appInfo,
        appVersion,
        accountInfo,
        login,
        serviceInfo,
        serviceDetail,
        terminateRequest,
        terminateStatus,
        terminated,
        connect,
        assignReset,
        restart,
        errorReport,
        errorInfo,
        announcement,
        announcementDetail,
        productsInfo,
        uniqueAppAccountToken,
        orderAppStore,
        orderCompleteAppStore,
        orderCancelAppStore,
        paymentList,
        paymentDetail,
        paymentProducts,
        signup,
        idDuplicate,
        idFind,
        passwordReset,
        passwordIssueTmp,
        passwordMatch,
        emailDuplicate,
        emailAuth,
        emailAuthCode,
        userCancel,
        kcbAuthToken,
        kcbAuth,
        kcbAuthResult,
    };
    static constexpr int caseCount = 38;

    static APIType custom(std::string uri, HTTPMethod method, HeaderFields header, json::Json body);
    static APIType appInfo(std::string baseURL);
    static APIType appVersion(std::string baseURL, OSPlatform platform);
    static APIType accountInfo(std::string baseURL, TokenModel token);
    static APIType login(std::string baseURL, LoginDataModel data);
    static APIType serviceInfo(APIVersion version, std::string baseURL, TokenModel token,
            std::optional<ServiceDataModel> data);
    static APIType serviceDetail(std::string baseURL, TokenModel token, std::string subID);
    static APIType terminateRequest(APIVersion version, std::string baseURL, TokenModel token,
            SubIDDeviceDataModel data);
    static APIType terminateStatus(std::string baseURL, TokenModel token, SubIDModel data);
    static APIType terminated(APIVersion version, std::string baseURL, TokenModel token, SubIDModel data);
    static APIType connect(APIVersion version, std::string baseURL, TokenModel token, ConnectDataModel data);
    static APIType assignReset(std::string baseURL, TokenModel token, SubIDModel data);
    static APIType restart(std::string baseURL, TokenModel token, SubIDDeviceDataModel data);
    static APIType errorReport(std::string baseURL, ErrorDataModel data);
    static APIType errorInfo(std::string baseURL, ErrorDataModel data);
    static APIType announcement(std::string baseURL, SearchModel data);
    static APIType announcementDetail(std::string baseURL, std::int64_t no);
    static APIType productsInfo(std::string baseURL, TokenModel token, ProductInfoDataModel data);
    static APIType uniqueAppAccountToken(std::string baseURL, TokenModel token,
            UniqueAppAccountTokenDataModel data);
    static APIType orderAppStore(std::string baseURL, TokenModel token, OrderAppStoreDataModel data);
    static APIType orderCompleteAppStore(std::string baseURL, TokenModel token,
            OrderCompleteAppStoreDataModel data);
    static APIType orderCancelAppStore(std::string baseURL, TokenModel token,
            OrderCancelAppStoreDataModel data);
    static APIType paymentList(std::string baseURL, TokenModel token, PaymentListDataModel data);
    static APIType paymentDetail(std::string baseURL, TokenModel token, OrderIDDataModel data);
    static APIType paymentProducts(std::string baseURL, TokenModel token, PaymentProductDataModel data);
    static APIType signup(std::string baseURL, SignUpDataModel data);
    static APIType idDuplicate(std::string baseURL, std::string id);
    static APIType idFind(std::string baseURL, IDFindDataModel data);
    static APIType passwordReset(std::string baseURL, PasswordIssueTmpDataModel data);
    static APIType passwordIssueTmp(std::string baseURL, PasswordIssueTmpDataModel data);
    static APIType passwordMatch(std::string baseURL, TokenModel token, PasswordDataModel data);
    static APIType emailDuplicate(std::string baseURL, std::string email);
    static APIType emailAuth(std::string baseURL, EmailAuthDataModel data);
    static APIType emailAuthCode(std::string baseURL, EmailAuthCodeDataModel data);
    static APIType userCancel(std::string baseURL, TokenModel token, PasswordDataModel data);
    static APIType kcbAuthToken(std::string baseURL);
    static APIType kcbAuth(std::string baseURL, KCBAuthDataModel data);
    static APIType kcbAuthResult(std::string baseURL, KCBAuthResultDataModel data);

    Case kind() const { return m_case; }
    int tag() const { return static_cast<int>(m_case); }
    std::string_view caseName() const; // "serviceDetail"

    // Whether the route sends the token pair (tags 3, 5 to 12, 17 to 24, 30 and 34).
    bool isAuthorised() const { return m_token.has_value(); }
    const std::optional<TokenModel>& token() const { return m_token; }

    // The address text: the base address followed by the route's path and query, joined as they are (a base
    // ending in "/" gives "//"); for custom, its uri. Always built, also when url() refuses it.
    std::string urlText() const;

    // The parsed address; nothing when it is unusable: not an absolute http or https address with a host,
    // characters outside printable ASCII (a blank included), a fragment, a base address holding "?" or "#",
    // or a "." or ".." path value. The caller must fail such a request before any traffic.
    std::optional<QUrl> url() const;

    HTTPMethod method() const;

    // The header fields: "Content-Type" first, then the route's own ones; custom sends exactly its own.
    HeaderFields headers() const;

    // For debug logs: headers() with the token values replaced by "<redacted>" (an empty value stays empty).
    HeaderFields loggableHeaders() const;

private:
    friend class APIRequestBody; // reads the route's payload
    using Payload = std::variant<std::monostate, CustomRoute, OSPlatform, LoginDataModel,
            std::optional<ServiceDataModel>, std::string, SubIDDeviceDataModel, SubIDModel, ConnectDataModel,
            ErrorDataModel, SearchModel, std::int64_t, ProductInfoDataModel, UniqueAppAccountTokenDataModel,
            OrderAppStoreDataModel, OrderCompleteAppStoreDataModel, OrderCancelAppStoreDataModel,
            PaymentListDataModel, OrderIDDataModel, PaymentProductDataModel, SignUpDataModel, IDFindDataModel,
            PasswordIssueTmpDataModel, PasswordDataModel, EmailAuthDataModel, EmailAuthCodeDataModel,
            KCBAuthDataModel, KCBAuthResultDataModel>;

    APIType(Case kind, std::string baseURL, std::optional<TokenModel> token, Payload payload,
            std::optional<APIVersion> version = std::nullopt);

    template <class T>
    const T& data() const
    {
        return std::get<T>(m_payload);
    }

    struct Address
    {
        std::string text{};
        bool refused = false; // a path value that would change the path
    };
    Address address() const;

    // The payload's values: the fields of its table, the payload itself where it is one value, an empty
    // object for none.
    json::Json payloadFields(requestFields::Which which, bool forLog) const;

    Case m_case;
    std::string m_baseURL{};
    std::optional<TokenModel> m_token{};
    Payload m_payload;
    std::optional<APIVersion> m_version{};
};

} // namespace ravix
