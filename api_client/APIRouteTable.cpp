/*
 * Holds one constant row per request kind, with its HTTP method, path pattern, body rule, and the
 * payload fields that go into the path, query or headers. Callers reach a row only through
 * routeRow(), which uses the kind's tag as the index. That works because the rows stand in the
 * order of APIType::Case, and two compile-time checks guard the count and the order. A new case
 * therefore needs its row at the matching position, or the build stops. APIRequestBody reads the
 * body part of these rows.
 */
#include "api_client/APIRouteTable.h"

#include "api_client/KCBDataModel.h"
#include "api_client/RequestKeys.h"

namespace ravix {

namespace {

using C = APIType::Case;
using M = HTTPMethod;

// Taken from the token model's key, so the header name is spelled in one place only.
constexpr std::string_view authorization = TokenModel::CodingKeys::accessUpper;
constexpr std::string_view transactionHeader = "x-api-tran-id";
// Each entry pairs a header name with the key of the payload field that supplies its value.
// APIRequestBody removes those fields from the JSON, so the access token and the transaction value
// are not repeated in the body. Shared by kcbAuth and kcbAuthResult; kcbAuthToken does not use it.
constexpr std::array<HeaderFromField, 2> identityHeaders{HeaderFromField{authorization, kcbAccessTokenKey},
        HeaderFromField{transactionHeader, kcbTransactionKey}};

// A query pair under the key that the member's record table gives it.
template <class R, class Member>
constexpr QueryPair sent(Member R::*member)
{
    // The key comes from the member pointer, not from a literal, so a key changed in the record's
    // table changes in the query as well, and a removed member fails to compile.
    return {json::keyOf(member)};
}

// A query pair as sent(), left out when its value is empty text.
template <class R, class Member>
constexpr QueryPair sentUnlessEmpty(Member R::*member)
{
    // The second value marks the pair as optional. It suits filters such as the notice search's
    // keyword, where empty text means that no filter was given; page and size use sent() instead.
    return {json::keyOf(member), true};
}

using Service = ServiceDataModel;
using SubIDDevice = SubIDDeviceDataModel;
using Search = SearchModel;
using Products = ProductInfoDataModel;
using PaymentList = PaymentListDataModel;
using PaymentProducts = PaymentProductDataModel;

// clang-format off
constexpr RouteRow rows[] = {
    {C::custom, "custom", M::get, "", BodyRule::custom},
    {C::appInfo, "appInfo", M::get, "/api/v1/config/info"},
    {C::appVersion, "appVersion", M::get, "/api/v1/config/version/{}"},
    {C::accountInfo, "accountInfo", M::get, "/api/v1/member"},
    {C::login, "login", M::post, "/api/login", BodyRule::fields, {HeaderFromField{LoginDataModel::platformHeader, LoginDataModel::platformHeader}}},
    RouteRow{C::serviceInfo, "serviceInfo", M::get, "/api/{version}/app/service"}
        .withQuery(sent(&Service::page), sent(&Service::size), sentUnlessEmpty(&Service::connectType)),
    {C::serviceDetail, "serviceDetail", M::get, "/api/v2/app/service/{}"},
    {C::terminateRequest, "terminateRequest", M::post, "/api/{version}/app/terminate", BodyRule::fields},
    {C::terminateStatus, "terminateStatus", M::post, "/api/v1/app/terminate/status", BodyRule::fields},
    {C::terminated, "terminated", M::post, "/api/{version}/app/terminated", BodyRule::fields},
    {C::connect, "connect", M::post, "/api/{version}/app/connect", BodyRule::fields},
    {C::assignReset, "assignReset", M::post, "/api/v1/assign/reset", BodyRule::fields},
    RouteRow{C::restart, "restart", M::get, "/api/v1/app/restart/status"}
        .withQuery(sent(&SubIDDevice::subID), sent(&SubIDDevice::deviceID)),
    {C::errorReport, "errorReport", M::post, "/api/v1/app/error", BodyRule::fields},
    {C::errorInfo, "errorInfo", M::get, "/api/v1/app/error"},
    RouteRow{C::announcement, "announcement", M::get, "/api/v1/app/noti"}
        .withQuery(sentUnlessEmpty(&Search::startDate), sentUnlessEmpty(&Search::endDate),
            sentUnlessEmpty(&Search::target), sentUnlessEmpty(&Search::keyword), sentUnlessEmpty(&Search::sort),
            sent(&Search::size), sent(&Search::page)),
    {C::announcementDetail, "announcementDetail", M::get, "/api/v1/app/noti/{}"},
    RouteRow{C::productsInfo, "productsInfo", M::get, "/api/v1/payment/service/products"}
        .withQuery(sent(&Products::serviceType), sent(&Products::payType)),
    RouteRow{C::uniqueAppAccountToken, "uniqueAppAccountToken", M::get, "/api/v1/appstore/ord/{}/exists"}
        .withPathKey(json::keyOf(&UniqueAppAccountTokenDataModel::uuid)),
    {C::orderAppStore, "orderAppStore", M::post, "/api/v1/appstore/payment/ord", BodyRule::fields},
    {C::orderCompleteAppStore, "orderCompleteAppStore", M::post, "/api/v1/appstore/payment/complete", BodyRule::fields},
    {C::orderCancelAppStore, "orderCancelAppStore", M::post, "/api/v1/appstore/payment/ord/failure", BodyRule::fields},
    RouteRow{C::paymentList, "paymentList", M::get, "/api/v1/history/payments"}
        .withQuery(sent(&PaymentList::page), sent(&PaymentList::size), sent(&PaymentList::sort)),
    RouteRow{C::paymentDetail, "paymentDetail", M::get, "/api/v1/history/payment/{}"}
        .withPathKey(json::keyOf(&OrderIDDataModel::orderID)),
    RouteRow{C::paymentProducts, "paymentProducts", M::get, "/api/v1/history/payment/{}/products"}
        .withPathKey(json::keyOf(&PaymentProducts::orderID))
        .withQuery(sent(&PaymentProducts::page), sent(&PaymentProducts::size), sent(&PaymentProducts::sort)),
    {C::signup, "signup", M::post, "/api/v1/user/sign-up", BodyRule::signUp},
    {C::idDuplicate, "idDuplicate", M::get, "/api/v1/user/{}/exists"},
    {C::idFind, "idFind", M::post, "/api/v1/user/find-id", BodyRule::contact},
    {C::passwordReset, "passwordReset", M::post, "/api/v1/user/reset-password", BodyRule::contact},
    {C::passwordIssueTmp, "passwordIssueTmp", M::post, "/api/v1/user/issue-password", BodyRule::contact},
    {C::passwordMatch, "passwordMatch", M::post, "/api/v1/member/check-password", BodyRule::fields},
    {C::emailDuplicate, "emailDuplicate", M::get, "/api/v1/user/email/{}/exists"},
    {C::emailAuth, "emailAuth", M::post, "/api/v1/user/send-verification", BodyRule::contact},
    {C::emailAuthCode, "emailAuthCode", M::post, "/api/v1/user/check-verification", BodyRule::contact},
    {C::userCancel, "userCancel", M::delete_, "/api/v1/member", BodyRule::fields, {}, requestKey::memberPassword},
    {C::kcbAuthToken, "kcbAuthToken", M::post, "/api/v1/kcb/token"},
    {C::kcbAuth, "kcbAuth", M::post, "/api/v1/kcb/popup", BodyRule::fields, identityHeaders},
    {C::kcbAuthResult, "kcbAuthResult", M::post, "/api/v1/kcb/result", BodyRule::fields, identityHeaders},
};
// clang-format on

static_assert(std::size(rows) == APIType::caseCount);

// Checks that each row's tag equals its position. The count check above is not enough, because two
// swapped rows would pass it and each request would then use the other's method and path. Example:
// with appVersion (tag 2) placed before appInfo (tag 1), the loop finds tag 2 at index 1 and
// returns false.
constexpr bool rowsInCaseOrder()
{
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        if (static_cast<std::size_t>(rows[i].kind) != i)
            return false;
    }
    return true;
}
// Being evaluated at compile time, the check costs nothing at run time.
static_assert(rowsInCaseOrder(), "one row per case, in tag order");

} // namespace

// Finds the row by direct indexing without a search: login has tag 4 and reads rows[4]. The tag is
// not range-checked, so kind must be one of the declared cases. The table is a constant with
// static lifetime, so the returned reference stays valid for the whole run and callers may keep
// it.
const RouteRow& routeRow(APIType::Case kind)
{
    return rows[static_cast<std::size_t>(kind)];
}

} // namespace ravix
