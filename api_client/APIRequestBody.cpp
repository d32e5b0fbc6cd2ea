/*
 * Turns a request's payload into its JSON body, following the body rule in the route's table row.
 * The sending path (document and text) and the logging path (loggableText) both run through
 * build(), so they differ only in whether secrets are masked. Fields that travel as headers are
 * taken out first, then a sole remaining field may be renamed, and the contact rule comes last.
 */
#include "api_client/APIRequestBody.h"

#include <vector>

#include "api_client/APIRouteTable.h"
#include "api_client/RequestKeys.h"

namespace ravix {

namespace {

// The body records that hold secrets. A free-form body hides its members named like one of their secret
// fields.
std::vector<std::string_view> customSecretKeys()
{
    return json::secretKeys<LoginDataModel, PasswordDataModel, SignUpDataModel, KCBAuthDataModel,
            KCBAuthResultDataModel>();
}

// The type check has to come first: get_ref throws when the value is not a string.
bool isEmptyText(const json::Json& value)
{
    return value.is_string() && value.get_ref<const std::string&>().empty();
}

// The contact rule: a phone wins over an e-mail address, and "contact" with the same value follows the one
// sent; with neither, no contact member at all.
json::Json withContact(const json::Json& body)
{
    const std::string email(requestKey::email);
    const std::string phone(requestKey::phone);
    // Looked up before the loop, so an address met ahead of the phone is skipped too. For example,
    // {email: a, phone: p} becomes {phone: p, contact: p}.
    const bool hasPhone = body.contains(phone);
    json::Json out = json::Json::object();
    for (const auto& [name, value] : body.items()) {
        if (name == email && hasPhone)
            continue;
        out[name] = value;
        if (name == phone || name == email)
            out[std::string(requestKey::contact)] = value;
    }
    return out;
}

void hideSecretMembers(json::Json& body)
{
    if (!body.is_object())
        return;
    // Custom bodies have no record table to mark their secrets, so names are compared with the
    // known records' secret keys.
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
    const RouteRow& row = routeRow(m_route.kind());
    switch (row.body) {
    case BodyRule::none:
        return std::nullopt;
    case BodyRule::custom: {
        // A copy, so masking for the log leaves the payload that is sent unchanged.
        json::Json body = m_route.data<CustomRoute>().body;
        if (forLog)
            hideSecretMembers(body);
        return body;
    }
    // Sign-up lists its fields explicitly because they are encoded in this order.
    case BodyRule::signUp: {
        using R = SignUpDataModel;
        return requestFields::encodeInOrder(m_route.data<R>(), forLog, &R::memberID, &R::memberPassword,
                &R::memberName, &R::email, &R::phone, &R::authType, &R::phoneVerificationID, &R::isTerms,
                &R::isPrivacy);
    }
    case BodyRule::fields:
    case BodyRule::contact:
        break;
    }
    json::Json body = m_route.payloadFields(requestFields::Which::written, forLog);
    // An empty name marks an unused slot. Login's platform field, for instance, is removed here
    // because it is sent as a header.
    for (const HeaderFromField& header : row.headers) {
        if (!header.name.empty())
            body.erase(std::string(header.fieldKey));
    }
    // Must follow the header removal, since the size counts only what is left. For userCancel the
    // single password field is re-keyed to requestKey::memberPassword.
    if (!row.soleBodyKey.empty() && body.size() == 1) {
        // The value is moved out before the object is replaced, or it would be lost with it.
        json::Json value = std::move(body.front());
        body = json::Json::object();
        body[std::string(row.soleBodyKey)] = std::move(value);
    }
    return row.body == BodyRule::contact ? withContact(body) : body;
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
