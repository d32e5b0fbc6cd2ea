/*
 * Turns one backend request, a route kind with its payload, into an address, a method and header
 * fields. The static functions each fix a kind, a payload type and whether a token pair goes
 * along, and the private constructor stores them. The const methods then look up the kind's row
 * with routeRow() and fill it with values that payloadFields() encodes from the payload as JSON.
 * The custom route skips the row for its address, method and header fields and uses what it was
 * given. Nothing is cached: each call composes its result anew from the stored members.
 */
#include "api_client/APIType.h"

#include "api_client/APIRouteTable.h"

namespace ravix {

namespace {

constexpr std::string_view contentTypeName = "Content-Type";
constexpr std::string_view contentTypeJson = "application/json";

// Explicit ranges keep the test independent of the locale, which isalnum() would not. Bytes of
// multi-byte UTF-8 characters match no range, whether char is signed or not, so they get encoded.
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
            // char may be signed, and then a byte such as 0xC3 would be negative and `byte >> 4`
            // would index before the table. As unsigned it gives digits 12 and 3, written "%C3".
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

// Dots are unreserved, so percent-encoding leaves such a value unchanged, and URL path
// normalisation would then drop or climb a segment. Only the whole value counts: "a..b" is an
// ordinary segment.
bool isDotSegment(std::string_view value)
{
    return value == "." || value == "..";
}

// Works with either signedness of char: a byte from 0x80 up is negative and caught by the first
// test, or large and caught by the second. Empty text passes.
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

// The payload's value under `key`; a payload that is one value answers every key.
const json::Json* valueOf(const json::Json& values, std::string_view key)
{
    // Lets a route whose payload is a plain string, number or enumerator use the same lookup as
    // one with a table, whatever key its row names, the empty one included.
    if (!values.is_object())
        return &values;
    // The result points into `values`, so the caller must keep that object alive while using it.
    // nullptr means the key is absent, which callers treat differently from empty text.
    const auto found = values.find(std::string(key));
    return found == values.end() ? nullptr : &*found;
}

// A value as an address or a header field carries it: text as it is, a number or Boolean as JSON writes it.
std::string valueText(const json::Json& value)
{
    return value.is_string() ? value.get<std::string>() : json::serialize(value);
}

// Replaces the value in place if the name is already there, so the field keeps its position and is
// not sent twice. Names are compared in exact case; another spelling is appended as a separate
// field.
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

// The kind and the payload's type must belong together, and nothing here checks it: data<T>()
// throws std::bad_variant_access on a mismatch. The static functions keep the pairing. Passing a
// token is also what makes isAuthorised() true.
APIType::APIType(Case kind, std::string baseURL, std::optional<TokenModel> token, Payload payload,
        std::optional<APIVersion> version)
    : m_case(kind)
    , m_baseURL(std::move(baseURL))
    , m_token(std::move(token))
    , m_payload(std::move(payload))
    , m_version(version)
{
}

// Leaves the base address empty and the token absent, because the uri is already complete and the
// caller's header fields are sent as they are.
APIType APIType::custom(std::string uri, HTTPMethod method, HeaderFields header, json::Json body)
{
    return {Case::custom, {}, std::nullopt,
            CustomRoute{std::move(uri), method, std::move(header), std::move(body)}};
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

// The payload stays an optional inside the variant. Without data payloadFields() yields an empty
// object, so every query pair finds no value and is left out.
APIType APIType::serviceInfo(APIVersion version, std::string baseURL, TokenModel token,
        std::optional<ServiceDataModel> data)
{
    return {Case::serviceInfo, std::move(baseURL), std::move(token), std::move(data), version};
}

APIType APIType::serviceDetail(std::string baseURL, TokenModel token, std::string subID)
{
    return {Case::serviceDetail, std::move(baseURL), std::move(token), std::move(subID)};
}

// Shares its payload type with restart(), so the kind alone selects the row. The same goes for the
// other routes that take equal models.
APIType APIType::terminateRequest(APIVersion version, std::string baseURL, TokenModel token,
        SubIDDeviceDataModel data)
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
    // Must happen before `data` is moved into the payload. `data` is this function's own copy, so
    // the caller's model keeps its absent platform.
    if (!data.os)
        data.os = OSPlatform::iOS; // an absent platform is reported as "ios"
    return {Case::errorReport, std::move(baseURL), std::nullopt, std::move(data)};
}

APIType APIType::errorInfo(std::string baseURL, ErrorDataModel data)
{
    // Takes the same model as errorReport() but fills in no default: an absent platform stays
    // absent.
    return {Case::errorInfo, std::move(baseURL), std::nullopt, std::move(data)};
}

APIType APIType::announcement(std::string baseURL, SearchModel data)
{
    return {Case::announcement, std::move(baseURL), std::nullopt, std::move(data)};
}

APIType APIType::announcementDetail(std::string baseURL, std::int64_t no)
{
    // The number becomes a single-value payload, and valueText() later writes it in decimal, so 42
    // gives the text "42".
    return {Case::announcementDetail, std::move(baseURL), std::nullopt, no};
}

APIType APIType::productsInfo(std::string baseURL, TokenModel token, ProductInfoDataModel data)
{
    return {Case::productsInfo, std::move(baseURL), std::move(token), std::move(data)};
}

APIType APIType::uniqueAppAccountToken(std::string baseURL, TokenModel token,
        UniqueAppAccountTokenDataModel data)
{
    return {Case::uniqueAppAccountToken, std::move(baseURL), std::move(token), std::move(data)};
}

APIType APIType::orderAppStore(std::string baseURL, TokenModel token, OrderAppStoreDataModel data)
{
    return {Case::orderAppStore, std::move(baseURL), std::move(token), std::move(data)};
}

APIType APIType::orderCompleteAppStore(std::string baseURL, TokenModel token,
        OrderCompleteAppStoreDataModel data)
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
    // In an address "@" stays readable while "+" is encoded: "a+b@c" becomes "a%2Bb@c" in a path
    // as well as in a query.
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
    return routeRow(m_case).name;
}

json::Json APIType::payloadFields(requestFields::Which which, bool forLog) const
{
    // The branch is chosen at compile time for each payload type, since encode() for tables would
    // not fit the others. `which` only selects among the fields of a table; a single value is
    // encoded whole. A new payload type without a table falls to the last branch and needs a
    // json::encode() of its own.
    return std::visit(
            [&](const auto& payload) -> json::Json {
                using T = std::remove_cvref_t<decltype(payload)>;
                if constexpr (json::TableRecord<T>)
                    return requestFields::encode(payload, which, forLog);
                else if constexpr (std::is_same_v<T, std::optional<ServiceDataModel>>)
                    return payload ? requestFields::encode(*payload, which, forLog) : json::Json::object();
                else if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, CustomRoute>)
                    return json::Json::object();
                else
                    return json::encode(payload);
            },
            m_payload);
}

// Copies the row's path behind the base, replacing placeholders, then appends the query. For the
// path "/{version}/item/{}", version v2 and the value "a/b", the text after the base is
// "/v2/item/a%2Fb".
APIType::Address APIType::address() const
{
    Address result;
    if (m_case == Case::custom) {
        result.text = data<CustomRoute>().uri;
        return result;
    }
    // Kept in a local because valueOf() returns pointers into it. All fields are requested, and
    // unredacted, since path and query keys may name any of them.
    const json::Json values = payloadFields(requestFields::Which::every, false);
    const RouteRow& row = routeRow(m_case);
    const std::string_view segments = row.path;
    std::string& url = result.text;
    url = m_baseURL;
    for (std::size_t at = 0; at < segments.size();) {
        const std::size_t open = segments.find('{', at);
        // Without a further "{", `open` is npos and substr() clamps the count, so this appends the
        // rest of the path before the loop ends.
        url += segments.substr(at, open - at);
        if (open == std::string_view::npos)
            break;
        // Each "{" in a row's path needs its "}". Without one `close` is npos, close + 1 wraps to
        // 0 and the loop starts over. Any name other than "version" is treated as the payload's
        // value.
        const std::size_t close = segments.find('}', open);
        const std::string_view name = segments.substr(open + 1, close - open - 1);
        if (name == "version") {
            // v1 applies when the static function passed no version.
            url += rawValue(m_version.value_or(APIVersion::v1));
        } else {
            const json::Json* value = valueOf(values, row.pathKey);
            const std::string text = value ? valueText(*value) : std::string();
            // Tested on the raw text. Composing goes on after a refusal, so urlText() still shows
            // the full address while url() returns nothing. A value "%2E" is not refused: its "%"
            // is encoded, giving "%252E".
            if (isDotSegment(text))
                result.refused = true;
            url += pathValue(text);
        }
        at = close + 1;
    }
    // Changes to "&" only after a pair is really written, so skipped pairs leave no stray
    // separator. With a absent, b "1" and c "x y" the query is "?b=1&c=x%20y".
    char separator = '?';
    for (const QueryPair& pair : row.query) {
        if (pair.key.empty())
            break;
        const json::Json* value = valueOf(values, pair.key);
        if (value == nullptr)
            continue;
        const std::string text = valueText(*value);
        // Without the flag, empty text is still sent, as "key=".
        if (pair.leftOutWhenEmpty && text.empty())
            continue;
        url += separator;
        // The key goes out unencoded, so the route table must hold keys that are valid in a query
        // as they stand.
        url += pair.key;
        url += '=';
        url += queryValue(text);
        separator = '&';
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
    // Payload values are percent-encoded by now, so this mainly concerns characters from the base
    // address or a custom uri. It runs before QUrl, which could otherwise encode them itself.
    if (composed.refused || !isPrintableAscii(composed.text))
        return std::nullopt;
    // A "?" or "#" in the base would turn the appended route path into part of the query or
    // fragment. A custom uri may bring its own query; a fragment is refused further down.
    if (m_case != Case::custom && m_baseURL.find_first_of("?#") != std::string::npos)
        return std::nullopt;
    // StrictMode rejects malformed text; the default tolerant mode would repair it, for example a
    // stray "%", and so change the address.
    QUrl url(QString::fromStdString(composed.text), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty() || url.hasFragment())
        return std::nullopt;
    // QUrl gives the scheme in lower case, so "HTTPS" in the base passes too.
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return std::nullopt;
    return url;
}

HTTPMethod APIType::method() const
{
    if (m_case == Case::custom)
        return data<CustomRoute>().method;
    return routeRow(m_case).method;
}

HeaderFields APIType::headers() const
{
    // Returns before "Content-Type" is set, so a custom request has that field only if its caller
    // supplied it.
    if (m_case == Case::custom)
        return data<CustomRoute>().header;
    HeaderFields headers{{std::string(contentTypeName), std::string(contentTypeJson)}};
    if (m_token) {
        // An absent token still sends its field, empty: the server decides.
        setHeader(headers, TokenModel::CodingKeys::accessUpper, tokenText(m_token->accessToken));
        setHeader(headers, TokenModel::CodingKeys::refreshUpper, tokenText(m_token->refreshToken));
    }
    const auto& routeHeaders = routeRow(m_case).headers;
    // Spares encoding the payload for routes that take no header field from it.
    if (routeHeaders.front().name.empty())
        return headers;
    const json::Json values = payloadFields(requestFields::Which::every, false);
    for (const HeaderFromField& header : routeHeaders) {
        if (header.name.empty())
            break;
        const json::Json* value = valueOf(values, header.fieldKey);
        // A missing value still sends the field, empty, unlike a query pair, which is left out. A
        // row naming one of the earlier fields would replace its value.
        setHeader(headers, header.name, value ? valueText(*value) : std::string());
    }
    return headers;
}

HeaderFields APIType::loggableHeaders() const
{
    // The token pair's fields are the header fields that hold secrets.
    const auto secretNames = json::secretKeys<TokenModel>();
    // A copy, so redaction does not touch what the request sends. Names must match the token table
    // in exact case, the spelling headers() uses when it sets the pair.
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
