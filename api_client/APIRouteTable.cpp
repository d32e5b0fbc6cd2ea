#include "api_client/APIRouteTable.h"

#include "api_client/KCBDataModel.h"
#include "api_client/RequestKeys.h"

namespace ravix {

namespace {

using C = APIType::Case;
using M = HTTPMethod;

constexpr std::string_view authorization = TokenModel::CodingKeys::accessUpper;
constexpr std::string_view transactionHeader = "x-api-tran-id";
constexpr std::array<HeaderFromField, 2> identityHeaders{HeaderFromField{authorization, kcbAccessTokenKey},
        HeaderFromField{transactionHeader, kcbTransactionKey}};

// clang-format off
constexpr RouteRow rows[] = {
    {C::custom, "custom", M::get, "", BodyRule::custom},
    {C::appInfo, "appInfo", M::get, "/api/v1/config/info"},
    {C::appVersion, "appVersion", M::get, "/api/v1/config/version/{os}"},
    {C::accountInfo, "accountInfo", M::get, "/api/v1/member"},
    {C::login, "login", M::post, "/api/login", BodyRule::fields, {HeaderFromField{LoginDataModel::platformHeader, LoginDataModel::platformHeader}}},
    {C::serviceInfo, "serviceInfo", M::get, "/api/{version}/app/service?page&size&[connectType]"},
    {C::serviceDetail, "serviceDetail", M::get, "/api/v2/app/service/{subId}"},
    {C::terminateRequest, "terminateRequest", M::post, "/api/{version}/app/terminate", BodyRule::fields},
    {C::terminateStatus, "terminateStatus", M::post, "/api/v1/app/terminate/status", BodyRule::fields},
    {C::terminated, "terminated", M::post, "/api/{version}/app/terminated", BodyRule::fields},
    {C::connect, "connect", M::post, "/api/{version}/app/connect", BodyRule::fields},
    {C::assignReset, "assignReset", M::post, "/api/v1/assign/reset", BodyRule::fields},
    {C::restart, "restart", M::get, "/api/v1/app/restart/status?subId&deviceId"},
    {C::errorReport, "errorReport", M::post, "/api/v1/app/error", BodyRule::fields},
    {C::errorInfo, "errorInfo", M::get, "/api/v1/app/error"},
    {C::announcement, "announcement", M::get,
        "/api/v1/app/noti?[startDate]&[endDate]&[target]&[keyword]&[sort]&size&page"},
    {C::announcementDetail, "announcementDetail", M::get, "/api/v1/app/noti/{no}"},
    {C::productsInfo, "productsInfo", M::get, "/api/v1/payment/service/products?srvType&payType"},
    {C::uniqueAppAccountToken, "uniqueAppAccountToken", M::get, "/api/v1/appstore/ord/{uuid}/exists"},
    {C::orderAppStore, "orderAppStore", M::post, "/api/v1/appstore/payment/ord", BodyRule::fields},
    {C::orderCompleteAppStore, "orderCompleteAppStore", M::post, "/api/v1/appstore/payment/complete", BodyRule::fields},
    {C::orderCancelAppStore, "orderCancelAppStore", M::post, "/api/v1/appstore/payment/ord/failure", BodyRule::fields},
    {C::paymentList, "paymentList", M::get, "/api/v1/history/payments?page&size&sort"},
    {C::paymentDetail, "paymentDetail", M::get, "/api/v1/history/payment/{ordId}"},
    {C::paymentProducts, "paymentProducts", M::get, "/api/v1/history/payment/{ordId}/products?page&size&sort"},
    {C::signup, "signup", M::post, "/api/v1/user/sign-up", BodyRule::signUp},
    {C::idDuplicate, "idDuplicate", M::get, "/api/v1/user/{mberId}/exists"},
    {C::idFind, "idFind", M::post, "/api/v1/user/find-id", BodyRule::contact},
    {C::passwordReset, "passwordReset", M::post, "/api/v1/user/reset-password", BodyRule::contact},
    {C::passwordIssueTmp, "passwordIssueTmp", M::post, "/api/v1/user/issue-password", BodyRule::contact},
    {C::passwordMatch, "passwordMatch", M::post, "/api/v1/member/check-password", BodyRule::fields},
    {C::emailDuplicate, "emailDuplicate", M::get, "/api/v1/user/email/{email}/exists"},
    {C::emailAuth, "emailAuth", M::post, "/api/v1/user/send-verification", BodyRule::contact},
    {C::emailAuthCode, "emailAuthCode", M::post, "/api/v1/user/check-verification", BodyRule::contact},
    {C::userCancel, "userCancel", M::delete_, "/api/v1/member", BodyRule::fields, {}, requestKey::memberPassword},
    {C::kcbAuthToken, "kcbAuthToken", M::post, "/api/v1/kcb/token"},
    {C::kcbAuth, "kcbAuth", M::post, "/api/v1/kcb/popup", BodyRule::fields, identityHeaders},
    {C::kcbAuthResult, "kcbAuthResult", M::post, "/api/v1/kcb/result", BodyRule::fields, identityHeaders},
};
// clang-format on

static_assert(std::size(rows) == APIType::caseCount);

constexpr bool rowsInCaseOrder()
{
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        if (static_cast<std::size_t>(rows[i].kind) != i)
            return false;
    }
    return true;
}
static_assert(rowsInCaseOrder(), "one row per case, in tag order");

} // namespace

const RouteRow& routeRow(APIType::Case kind)
{
    return rows[static_cast<std::size_t>(kind)];
}

} // namespace ravix
