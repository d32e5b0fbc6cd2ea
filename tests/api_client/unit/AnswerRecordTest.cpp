#include <gtest/gtest.h>

#include <string>

#include "api_client/AnnouncementModel.h"
#include "api_client/AppStoreModel.h"
#include "api_client/AppVersionModel.h"
#include "api_client/ConnectModel.h"
#include "api_client/ErrorInfoModel.h"
#include "api_client/KCBAuthModel.h"
#include "api_client/LoginModel.h"
#include "api_client/MemberDataModel.h"
#include "api_client/PaymentDataModel.h"
#include "api_client/PaymentModel.h"
#include "api_client/SearchModel.h"
#include "api_client/ServiceModel.h"

// Rules of single records beyond the shared decoding rules: keys, identities, secrets, exact amounts.
namespace ravix::test {
namespace {

using json::encodeText;
using json::tryDecodeText;

const std::string service =
        R"({"no":3,"subId":"S1","srvType":"dynamic","pubIp":"1.2.3.4","endDate":"2025-01-01",)"
        R"("payType":"M","connectType":"C","serviceEndedYn":"N","regDate":"2024-01-01","hasUnpaidOrder":false})";

TEST(ServiceModel, EveryCreationGetsANewIdentity)
{
    const auto first = tryDecodeText<ServiceModel>(service);
    const auto second = tryDecodeText<ServiceModel>(service);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id, second->id);
    EXPECT_FALSE(first->id.isNull());
    EXPECT_EQ(first->subID, second->subID);
    EXPECT_EQ(first->hasUnpaidOrder, false);
    EXPECT_EQ(first->registDate, "2024-01-01");

    const ServiceModel stored(3, "S1", "static", "1.2.3.4", "2025-01-01", "M", "C", "Y");
    EXPECT_FALSE(stored.id.isNull());
    EXPECT_NE(stored.id, first->id);
    EXPECT_EQ(stored.registDate, std::nullopt);
    EXPECT_EQ(stored.hasUnpaidOrder, std::nullopt);
    const ServiceModel copy = stored;
    EXPECT_EQ(copy.id, stored.id);
}

TEST(ServiceModel, WritesInKeyOrderWithoutIdentity)
{
    EXPECT_EQ(encodeText(*tryDecodeText<ServiceModel>(service)),
            R"({"subId":"S1","srvType":"dynamic","pubIp":"1.2.3.4","regDate":"2024-01-01","no":3,"endDate":"2025-01-01",)"
            R"("payType":"M","connectType":"C","serviceEndedYn":"N","hasUnpaidOrder":false})");
    EXPECT_EQ(encodeText(ServiceModel(std::nullopt, "S", std::nullopt, std::nullopt, std::nullopt,
                      std::nullopt, std::nullopt, std::nullopt)),
            R"({"subId":"S"})");
}

TEST(ServiceModel, WrongTypesFailAndNullsAreAbsent)
{
    EXPECT_FALSE(tryDecodeText<ServiceModel>(R"({"no":"3"})"));
    EXPECT_FALSE(tryDecodeText<ServiceModel>(R"({"hasUnpaidOrder":"N"})"));
    EXPECT_FALSE(tryDecodeText<ServiceModel>(R"({"subId":7})"));
    const auto nulls = tryDecodeText<ServiceModel>(R"({"hasUnpaidOrder":null,"serviceEndedYn":"y"})");
    ASSERT_TRUE(nulls);
    EXPECT_EQ(nulls->hasUnpaidOrder, std::nullopt);
    EXPECT_EQ(nulls->serviceEndedYn, "y"); // passed on as sent
}

TEST(ServiceDetailModel, ConnectTypeIsNeitherReadNorWritten)
{
    auto detail = tryDecodeText<ServiceDetailModel>(service);
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->connectType, std::nullopt);
    EXPECT_EQ(detail->subID, "S1");
    detail->connectType = "C";
    EXPECT_EQ(encodeText(*detail).find("connectType"), std::string::npos);
}

TEST(ConnectModel, ReadsShortKeysAndHidesCredentialsFromLogs)
{
    const auto onlyIp = tryDecodeText<ConnectModel>(R"({"pip":"203.0.113.7"})");
    ASSERT_TRUE(onlyIp);
    EXPECT_EQ(*onlyIp, (ConnectModel{"203.0.113.7", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_FALSE(tryDecodeText<ConnectModel>(R"({"apw":1234})"));

    const ConnectModel full{"p", "s", "user", "pass-word", "-----BEGIN PRIVATE KEY-----"};
    EXPECT_EQ(encodeText(full),
            R"({"pip":"p","sip":"s","aid":"user","apw":"pass-word","cert":"-----BEGIN PRIVATE KEY-----"})");
    EXPECT_EQ(tryDecodeText<ConnectModel>(encodeText(full)), full);
    const std::string logged = json::describe(full);
    EXPECT_EQ(logged.find("pass-word"), std::string::npos);
    EXPECT_EQ(logged.find("PRIVATE"), std::string::npos);
    EXPECT_NE(logged.find(R"(accessID: Optional("user"))"), std::string::npos);
}

TEST(AccountModel, ReadsItsKeysAndFailsOnAWrongType)
{
    const auto account =
            tryDecodeText<AccountModel>(R"({"mberId":"m","smsRcvYn":"Y","useSvCnt":2,"expSvCnt":0})");
    ASSERT_TRUE(account);
    EXPECT_EQ(account->memberID, "m");
    EXPECT_EQ(account->smsRecieveYn, "Y");
    EXPECT_EQ(account->useServiceCount, 2);
    EXPECT_EQ(account->expiredServiceCount, 0);
    EXPECT_EQ(account->point, std::nullopt);
    EXPECT_FALSE(tryDecodeText<AccountModel>(R"({"point":"10"})"));
    EXPECT_FALSE(tryDecodeText<AccountModel>(R"({"mberId":1})"));
}

TEST(AnnouncementModels, IdentityIsLocalAndKeysAreTheBackends)
{
    const auto first =
            tryDecodeText<AnnouncementModel>(R"({"no":1,"title":"T","regAdmId":"admin","views":5,"id":"x"})");
    const auto second = tryDecodeText<AnnouncementModel>(R"({"no":1})");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id, second->id);
    EXPECT_EQ(first->adminID, "admin");
    EXPECT_EQ(encodeText(*first), R"({"no":1,"title":"T","regAdmId":"admin","views":5})");
    EXPECT_EQ(tryDecodeText<AnnouncementModel>(R"({"adminID":"admin"})")->adminID, std::nullopt);

    const auto detail = tryDecodeText<AnnouncementDetailModel>(
            R"({"title":"T","fileInfos":[{"fileName":"a.pdf","fileSize":10,"url":"https://f.test/a.pdf"}],"preNotiData":null})");
    ASSERT_TRUE(detail);
    ASSERT_TRUE(detail->fileInfos);
    EXPECT_EQ(detail->fileInfos->at(0).fileSize, 10);
    EXPECT_FALSE(detail->fileInfos->at(0).id.isNull());
    EXPECT_EQ(detail->preNotiData, std::nullopt);
    EXPECT_EQ(detail->nextNotiData, std::nullopt);
    EXPECT_FALSE(tryDecodeText<AnnouncementDetailModel>(R"({"fileInfos":[{"fileSize":"10"}]})"));
}

TEST(AppVersionModels, TextFieldsUnderTheirKeys)
{
    const auto version = tryDecodeText<AppVersionModel>(
            R"({"platform":"mac","version":"1.2.3","filePath":"https://u.test/feed"})");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->version, "1.2.3");
    EXPECT_EQ(version->fileName, std::nullopt);
    EXPECT_FALSE(tryDecodeText<AppVersionModel>(R"({"version":1.2})"));
    const auto info = tryDecodeText<AppInfoModel>(R"({"tos":"terms","pp":"policy","termsOfUse":"ignored"})");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->termsOfUse, "terms");
    EXPECT_EQ(info->privacyPolicy, "policy");
}

TEST(PaymentModels, AmountsAreExactDecimals)
{
    const auto product =
            tryDecodeText<ProductInfoModel>(R"({"prdCode":1,"prdCnt":2,"prdPriceIos":0.1,"prdDisc":0})");
    ASSERT_TRUE(product);
    EXPECT_EQ(product->price->toString(), "0.1");
    EXPECT_EQ(product->discount, Decimal(0));
    EXPECT_FALSE(tryDecodeText<ProductInfoModel>(R"({"prdCode":"1"})"));
    EXPECT_FALSE(tryDecodeText<ProductInfoModel>(R"({"prdPriceIos":"9.9"})"));

    const auto payment =
            tryDecodeText<PaymentListModel>(R"({"ordId":"O1","payAmt":19900.50,"prdPrice":3e1})");
    ASSERT_TRUE(payment);
    EXPECT_EQ(payment->paymentAmount->toString(), "19900.5");
    EXPECT_EQ(payment->productPrice, Decimal(30));
    EXPECT_EQ(encodeText(*payment), R"({"ordId":"O1","payAmt":19900.5,"prdPrice":30})");
    EXPECT_NE(tryDecodeText<PaymentListModel>("{}")->id, tryDecodeText<PaymentListModel>("{}")->id);

    const auto detail =
            tryDecodeText<PaymentDetailModel>(R"({"virtDueDate":"D","ordAmt":1.10,"cnlPoint":5})");
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->virtualDueDate, "D");
    EXPECT_EQ(detail->orderAmount->toString(), "1.1");
    EXPECT_EQ(detail->cancelPoint, 5);

    const auto bought = tryDecodeText<PaymentProductModel>(R"({"subId":"S1","discPrice":0.3,"prdCnt":1})");
    ASSERT_TRUE(bought);
    EXPECT_EQ(bought->discountPrice->toString(), "0.3");
}

TEST(PaymentModels, GatewaySecretKeyIsKeptButNeverDescribed)
{
    const auto empty = tryDecodeText<PGTossInfoModel>("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(json::describe(*empty),
            "PGTossInfoModel(pgType: nil, useYn: nil, clientKey: nil, secretKey: nil)");
    const auto gateway = tryDecodeText<PGTossInfoModel>(
            R"({"pgType":"toss","clientKey":"ck_1","secretKey":"sk_live_42"})");
    ASSERT_TRUE(gateway);
    EXPECT_EQ(gateway->secretKey, "sk_live_42");
    EXPECT_EQ(json::describe(*gateway).find("sk_live_42"), std::string::npos);
}

TEST(PaymentModels, OrderLineNeedsBothKeys)
{
    EXPECT_FALSE(tryDecodeText<OrderDetailDataModel>(R"({"id":"x"})"));
    EXPECT_FALSE(tryDecodeText<OrderDetailDataModel>(R"({"id":"x","prdCode":null})"));
    EXPECT_EQ(encodeText(OrderDetailDataModel{}), R"({"id":"","prdCode":0})");
}

TEST(AppStoreModels, KeysStandExactly)
{
    EXPECT_EQ(tryDecodeText<OrderAppStoreModel>(R"({"ordId":"O1"})")->orderID, "O1");
    EXPECT_EQ(tryDecodeText<OrderAppStoreModel>("{}")->orderID, std::nullopt);
    EXPECT_FALSE(tryDecodeText<OrderAppStoreModel>(R"({"ordId":1})"));
    EXPECT_EQ(tryDecodeText<OrderCompleteAppStoreModel>(R"({"transactionId":"T"})")->transactionID,
            std::nullopt);
    EXPECT_EQ(tryDecodeText<OrderCompleteAppStoreModel>(R"({"transactionID":"T"})")->transactionID, "T");
    EXPECT_EQ(encodeText(OrderCompleteAppStoreModel{std::nullopt, "T"}), R"({"transactionID":"T"})");
}

TEST(ErrorInfoModel, IdentityIsWrittenButNeverRead)
{
    const auto report = tryDecodeText<ErrorInfoModel>(
            R"({"id":"00000000-0000-0000-0000-000000000001","errorType":"Connect Info","protocol":"ovpn","regDate":"R"})");
    ASSERT_TRUE(report);
    EXPECT_NE(report->id.toString(QUuid::WithoutBraces), "00000000-0000-0000-0000-000000000001");
    EXPECT_EQ(report->vpnProtocol, "ovpn");
    EXPECT_EQ(report->registerDate, "R");
    const std::string id = report->id.toString(QUuid::WithoutBraces).toUpper().toStdString();
    EXPECT_EQ(encodeText(*report),
            R"({"id":")" + id + R"(","errorType":"Connect Info","protocol":"ovpn","regDate":"R"})");
    EXPECT_FALSE(tryDecodeText<ErrorInfoModel>(R"({"os":1})"));
}

TEST(KCBAuthTokenModel, ReadingPrefixesBearer)
{
    EXPECT_EQ(tryDecodeText<KCBAuthTokenModel>(R"({"accessToken":"T","expiresIn":60})")->accessToken,
            "Bearer T");
    EXPECT_EQ(tryDecodeText<KCBAuthTokenModel>(R"({"accessToken":""})")->accessToken, "Bearer ");
    EXPECT_EQ(tryDecodeText<KCBAuthTokenModel>(R"({"accessToken":null})")->accessToken, std::nullopt);
    EXPECT_EQ(tryDecodeText<KCBAuthTokenModel>("{}")->accessToken, std::nullopt);
    // The record writes what it holds, so a second read prefixes once more.
    const auto once = tryDecodeText<KCBAuthTokenModel>(R"({"accessToken":"T"})");
    EXPECT_EQ(tryDecodeText<KCBAuthTokenModel>(encodeText(*once))->accessToken, "Bearer Bearer T");
    EXPECT_FALSE(tryDecodeText<KCBAuthTokenModel>(R"({"expiresIn":"60"})"));
}

TEST(KCBAuthModels, HeaderNameAndNestedIdentity)
{
    EXPECT_EQ(tryDecodeText<KCBAuthTokenHeaderModel>(R"({"x-api-tran-id":"tx"})")->transactionID, "tx");
    EXPECT_EQ(tryDecodeText<KCBAuthTokenHeaderModel>(R"({"X-Api-Tran-Id":"tx"})")->transactionID,
            std::nullopt);

    const auto response = tryDecodeText<KCBAuthResponse>(R"({"success":true,"data":null})");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->success, true);
    EXPECT_FALSE(response->data.has_value());
    const auto verified = tryDecodeText<KCBAuthResponse>(R"({"data":{"name":"N","phoneVerificationId":9}})");
    EXPECT_EQ(verified->data->phoneVerificationId, 9);
    EXPECT_FALSE(tryDecodeText<KCBAuthResultModel>(R"({"phoneVerificationId":"9"})"));
    EXPECT_FALSE(tryDecodeText<KCBAuthResponse>(R"({"data":{"phoneVerificationId":"9"}})"));

    const auto opened = tryDecodeText<KCBAuthModel>(R"({"resultCode":"B000","svcToken":"svc-secret"})");
    EXPECT_EQ(opened->svcToken, "svc-secret");
    EXPECT_EQ(json::describe(*opened).find("svc-secret"), std::string::npos);
}

TEST(RequestRecordForms, SignUpSearchAndIdFindKeys)
{
    EXPECT_EQ(encodeText(SignUpDataModel{"m", "pw", "N"}), R"({"mberId":"m","mberPw":"pw","mberNm":"N"})");
    SignUpDataModel full{"m", "pw", "N", "e", "p", SignUpAuthType::email, 5, true, false};
    EXPECT_EQ(encodeText(full),
            R"({"mberId":"m","mberPw":"pw","mberNm":"N","phoneVerificationId":5,"termsYn":true,"privacyYn":false,)"
            R"("email":"e","phone":"p","authType":"email"})");
    EXPECT_EQ(tryDecodeText<SignUpDataModel>(encodeText(full))->authType, SignUpAuthType::email);
    EXPECT_FALSE(tryDecodeText<SignUpDataModel>(R"({"mberId":"m","mberPw":"pw"})"));
    EXPECT_EQ(json::describe(full).find("\"pw\""), std::string::npos);

    const SearchModel search{"", "", "", "k", 0, 10, "regDate,desc"};
    EXPECT_EQ(encodeText(search),
            R"({"startDate":"","endDate":"","target":"","keyword":"k","page":0,"size":10,"sort":"regDate,desc"})");
    EXPECT_FALSE(tryDecodeText<SearchModel>(
            R"({"startDate":"","endDate":"","target":"","keyword":"k","page":0,"size":10})"));

    EXPECT_EQ(encodeText(IDFindDataModel{"N", std::nullopt, "p"}), R"({"mberNm":"N","phone":"p"})");
}

} // namespace
} // namespace ravix::test
