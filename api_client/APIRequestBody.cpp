#include "api_client/APIRequestBody.h"

#include <vector>

namespace ravix {

namespace {

// The body records that hold secrets. A free-form body hides its members named like one of their secret fields.
std::vector<std::string_view> customSecretKeys()
{
    return json::secretKeys<LoginDataModel, PasswordDataModel, SignUpDataModel, KCBAuthDataModel,
            KCBAuthResultDataModel>();
}

bool isEmptyText(const json::Json& value)
{
    return value.is_string() && value.get_ref<const std::string&>().empty();
}

// Puts a field of a record with a field table under `key`; a log sees the mask where the table marks the field
// secret and the value is not empty.
template <json::TableRecord R, class M>
void put(json::Json& body, std::string_view key, const R& record, M R::*member, bool forLog)
{
    json::Json value = json::encode(record.*member);
    if (forLog && json::isSecretMember(member) && !isEmptyText(value))
        value = std::string(json::redactedText);
    body[std::string(key)] = std::move(value);
}

// The same for an optional field: nothing when it holds no value.
template <json::TableRecord R, class M>
void put(json::Json& body, std::string_view key, const R& record, std::optional<M> R::*member, bool forLog)
{
    const auto& value = record.*member;
    if (!value)
        return;
    json::Json encoded = json::encode(*value);
    if (forLog && json::isSecretMember(member) && !isEmptyText(encoded))
        encoded = std::string(json::redactedText);
    body[std::string(key)] = std::move(encoded);
}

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

void hideSecretMembers(json::Json& body)
{
    if (!body.is_object())
        return;
    const auto secretKeys = customSecretKeys();
    for (auto& [name, member] : body.items()) {
        for (const auto secretKey : secretKeys) {
            if (name == secretKey && !isEmptyText(member))
                member = std::string(json::redactedText);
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
    return build(false);
}

std::optional<json::Json> APIRequestBody::build(bool forLog) const
{
    json::Json body = json::Json::object();
    switch (m_route.kind()) {
    case APIType::Case::custom:
        body = m_route.data<CustomRoute>().body;
        if (forLog)
            hideSecretMembers(body);
        return body;
    case APIType::Case::login: {
        const auto& d = m_route.data<LoginDataModel>();
        put(body, "mberId", d, &LoginDataModel::id, forLog);
        put(body, "mberPw", d, &LoginDataModel::password, forLog);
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
        using R = SignUpDataModel;
        put(body, "mberId", d, &R::memberID, forLog);
        put(body, "mberPw", d, &R::memberPassword, forLog);
        put(body, "mberNm", d, &R::memberName, forLog);
        put(body, "email", d, &R::email, forLog);
        put(body, "phone", d, &R::phone, forLog);
        put(body, "authType", d, &R::authType, forLog);
        put(body, "phoneVerificationId", d, &R::phoneVerificationID, forLog);
        put(body, "termsYn", d, &R::isTerms, forLog);
        put(body, "privacyYn", d, &R::isPrivacy, forLog);
        return body;
    }
    case APIType::Case::idFind: {
        const auto& d = m_route.data<IDFindDataModel>();
        put(body, "mberNm", d, &IDFindDataModel::memberName, forLog);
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
        put(body, "password", m_route.data<PasswordDataModel>(), &PasswordDataModel::password, forLog);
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
        put(body, "mberPw", m_route.data<PasswordDataModel>(), &PasswordDataModel::password, forLog);
        return body;
    case APIType::Case::kcbAuth: {
        const auto& d = m_route.data<KCBAuthDataModel>();
        put(body, "returnUrl", d, &KCBAuthDataModel::returnUrl, forLog);
        put(body, "requestReasonCode", d, &KCBAuthDataModel::requestReasonCode, forLog);
        put(body, "siteName", d, &KCBAuthDataModel::siteName, forLog);
        return body;
    }
    case APIType::Case::kcbAuthResult: {
        const auto& d = m_route.data<KCBAuthResultDataModel>();
        put(body, "svcToken", d, &KCBAuthResultDataModel::svcToken, forLog);
        put(body, "encKey", d, &KCBAuthResultDataModel::encKey, forLog);
        put(body, "encIv", d, &KCBAuthResultDataModel::encIv, forLog);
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
    const auto body = build(true);
    if (!body)
        return std::nullopt;
    return json::serialize(*body);
}

} // namespace ravix
