#include "api_client/APIRequestBody.h"

#include <array>

namespace ravix {

namespace {

constexpr std::string_view redactedText = "<redacted>";

// Body members whose values never reach a log.
constexpr std::array secretBodyKeys = {std::string_view("mberPw"), std::string_view("password"),
        std::string_view("svcToken"), std::string_view("encKey"), std::string_view("encIv")};

// The contact rule: a phone wins over an e-mail address; with neither, no contact member at all.
void putContact(json::Json& body, const std::optional<std::string>& email, const std::optional<std::string>& phone)
{
    if (phone) {
        body["phone"] = *phone;
        body["contact"] = *phone;
    } else if (email) {
        body["email"] = *email;
        body["contact"] = *email;
    }
}

void redactMembers(json::Json& value)
{
    if (!value.is_object())
        return;
    for (auto& [name, member] : value.items()) {
        for (const auto secretKey : secretBodyKeys) {
            if (name == secretKey && !(member.is_string() && member.get<std::string>().empty()))
                member = std::string(redactedText);
        }
    }
}

} // namespace

APIRequestBody::APIRequestBody(const APIType& route)
    : m_route(route)
{
}

std::optional<json::Json> APIRequestBody::document() const
{
    json::Json body = json::Json::object();
    switch (m_route.kind()) {
    case APIType::Case::custom:
        return m_route.data<CustomRoute>().body;
    case APIType::Case::login: {
        const auto& d = m_route.data<LoginDataModel>();
        body["mberId"] = d.id;
        body["mberPw"] = d.password;
        return body;
    }
    case APIType::Case::terminateRequest: {
        const auto& d = m_route.data<SubIDDeviceDataModel>();
        body["subId"] = d.subID;
        body["deviceId"] = d.deviceID;
        return body;
    }
    case APIType::Case::terminateStatus:
    case APIType::Case::terminated:
    case APIType::Case::assignReset:
        body["subId"] = m_route.data<SubIDModel>().subID;
        return body;
    case APIType::Case::connect: {
        const auto& d = m_route.data<ConnectDataModel>();
        body["subId"] = d.subID;
        body["type"] = d.type;
        body["appType"] = std::string(rawValue(d.os));
        if (d.deviceID)
            body["deviceId"] = *d.deviceID;
        return body;
    }
    case APIType::Case::errorReport: {
        const auto& d = m_route.data<ErrorDataModel>();
        const auto putIfPresent = [&body](const char* key, const std::optional<std::string>& value) {
            if (value)
                body[key] = *value;
        };
        putIfPresent("errorType", d.errorType);
        putIfPresent("errorCode", d.errorCode);
        putIfPresent("errorMessage", d.errorMessage);
        putIfPresent("subId", d.subID);
        body["os"] = std::string(rawValue(d.os.value_or(OSPlatform::iOS)));
        putIfPresent("protocol", d.vpnProtocol);
        putIfPresent("srvType", d.serviceType);
        putIfPresent("pubIp", d.publicIP);
        return body; // deviceName is never sent
    }
    case APIType::Case::orderAppStore: {
        const auto& d = m_route.data<OrderAppStoreDataModel>();
        body["ordId"] = d.orderID;
        body["subId"] = d.subID;
        body["prdCode"] = d.productCode;
        body["ordAmt"] = json::decimalValue(d.orderAmount);
        body["uuid"] = d.uuid;
        return body;
    }
    case APIType::Case::orderCompleteAppStore: {
        const auto& d = m_route.data<OrderCompleteAppStoreDataModel>();
        body["ordId"] = d.orderID;
        body["transactionId"] = d.transactionID;
        return body;
    }
    case APIType::Case::orderCancelAppStore: {
        const auto& d = m_route.data<OrderCancelAppStoreDataModel>();
        body["ordId"] = d.orderID;
        body["errorCode"] = d.errorCode;
        if (d.errorMessage)
            body["errorMessage"] = *d.errorMessage;
        return body;
    }
    case APIType::Case::signup: {
        const auto& d = m_route.data<SignUpDataModel>();
        body["mberId"] = d.memberID;
        body["mberPw"] = d.memberPassword;
        body["mberNm"] = d.memberName;
        if (d.email)
            body["email"] = *d.email;
        if (d.phone)
            body["phone"] = *d.phone;
        if (d.authType)
            body["authType"] = std::string(rawValue(*d.authType));
        if (d.phoneVerificationID)
            body["phoneVerificationId"] = *d.phoneVerificationID;
        if (d.isTerms)
            body["termsYn"] = *d.isTerms;
        if (d.isPrivacy)
            body["privacyYn"] = *d.isPrivacy;
        return body;
    }
    case APIType::Case::idFind: {
        const auto& d = m_route.data<IDFindDataModel>();
        body["mberNm"] = d.memberName;
        putContact(body, d.email, d.phone);
        return body;
    }
    case APIType::Case::passwordReset:
    case APIType::Case::passwordIssueTmp: {
        const auto& d = m_route.data<PasswordIssueTmpDataModel>();
        body["mberId"] = d.memberID;
        body["mberNm"] = d.memberName;
        putContact(body, d.email, d.phone);
        return body;
    }
    case APIType::Case::passwordMatch:
        body["password"] = m_route.data<PasswordDataModel>().password;
        return body;
    case APIType::Case::emailAuth: {
        const auto& d = m_route.data<EmailAuthDataModel>();
        body["mberId"] = d.memberID;
        body["email"] = d.email;
        body["contact"] = d.email;
        return body;
    }
    case APIType::Case::emailAuthCode: {
        const auto& d = m_route.data<EmailAuthCodeDataModel>();
        body["email"] = d.email;
        body["contact"] = d.email;
        body["code"] = d.authCode;
        return body;
    }
    case APIType::Case::userCancel:
        body["mberPw"] = m_route.data<PasswordDataModel>().password;
        return body;
    case APIType::Case::kcbAuth: {
        const auto& d = m_route.data<KCBAuthDataModel>();
        body["returnUrl"] = d.returnUrl;
        body["requestReasonCode"] = std::string(rawValue(d.requestReasonCode));
        body["siteName"] = d.siteName;
        return body;
    }
    case APIType::Case::kcbAuthResult: {
        const auto& d = m_route.data<KCBAuthResultDataModel>();
        body["svcToken"] = d.svcToken;
        body["encKey"] = d.encKey;
        body["encIv"] = d.encIv;
        return body;
    }
    default:
        return std::nullopt;
    }
}

std::optional<std::string> APIRequestBody::text() const
{
    const auto body = document();
    if (!body)
        return std::nullopt;
    return json::serialize(*body);
}

std::optional<std::string> APIRequestBody::loggableText() const
{
    auto body = document();
    if (!body)
        return std::nullopt;
    redactMembers(*body);
    return json::serialize(*body);
}

} // namespace ravix
