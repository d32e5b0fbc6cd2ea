#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "api_client/APIVocabulary.h"
#include "api_client/AppStoreDataModel.h"
#include "api_client/KCBDataModel.h"
#include "api_client/MemberDataModel.h"
#include "api_client/NetworkError.h"

namespace ravix::test {
namespace {

TEST(APIVocabulary, RawValuesMatchExactlyAndCaseSensitively)
{
    EXPECT_EQ(fromRawValue<HTTPMethod>("post"), HTTPMethod::post);
    EXPECT_EQ(fromRawValue<HTTPMethod>("delete"), HTTPMethod::delete_);
    EXPECT_EQ(fromRawValue<HTTPMethod>("POST"), std::nullopt);
    EXPECT_EQ(fromRawValue<HTTPMethod>(" post"), std::nullopt);

    EXPECT_EQ(fromRawValue<OSPlatform>("mac"), OSPlatform::macOS);
    EXPECT_EQ(fromRawValue<OSPlatform>("ios"), OSPlatform::iOS);
    EXPECT_EQ(fromRawValue<OSPlatform>("macos"), std::nullopt);
    EXPECT_EQ(fromRawValue<OSPlatform>("MAC"), std::nullopt);

    EXPECT_EQ(fromRawValue<APIEnvironment>(""), APIEnvironment::stage);
    EXPECT_EQ(fromRawValue<APIEnvironment>("dev."), APIEnvironment::dev);
    EXPECT_EQ(fromRawValue<APIEnvironment>("dev"), std::nullopt);

    EXPECT_EQ(fromRawValue<APIVersion>("v2"), APIVersion::v2);
    EXPECT_EQ(fromRawValue<APIModelVersion>("v1"), APIModelVersion::v1);
    EXPECT_EQ(fromRawValue<APIVersion>("V2"), std::nullopt);

    EXPECT_EQ(fromRawValue<KCBRequestType>("99"), KCBRequestType::other);
    EXPECT_EQ(fromRawValue<KCBRequestType>("05"), std::nullopt);
    EXPECT_EQ(fromRawValue<SignUpAuthType>("none"), SignUpAuthType::none);
    EXPECT_EQ(fromRawValue<OrderCancelErrorCode>("USER_CANCELLED"), OrderCancelErrorCode::userCancel);
    EXPECT_EQ(fromRawValue<OrderCancelErrorCode>("user_cancelled"), std::nullopt);
}

TEST(APIVocabulary, MethodsGoOnTheWireUpperCased)
{
    EXPECT_EQ(rawValue(HTTPMethod::post), "post");
    EXPECT_EQ(wireMethod(HTTPMethod::get), "GET");
    EXPECT_EQ(wireMethod(HTTPMethod::post), "POST");
    EXPECT_EQ(wireMethod(HTTPMethod::put), "PUT");
    EXPECT_EQ(wireMethod(HTTPMethod::delete_), "DELETE");
}

TEST(APIVocabulary, OrderCancellationAlwaysCarriesTheMembersOwnCode)
{
    const OrderCancelAppStoreDataModel cancel("O-17", "changed my mind");
    EXPECT_EQ(cancel.orderID, "O-17");
    EXPECT_EQ(cancel.errorCode, "USER_CANCELLED");
    EXPECT_EQ(cancel.errorMessage, "changed my mind");
}

TEST(NetworkError, DescriptionShowsOnlyTheValidErrorText)
{
    EXPECT_EQ(NetworkError::validError("404\n").description(), "404\n");
    EXPECT_EQ(NetworkError::decodeError("The request timed out.").description(), "");
    EXPECT_EQ(NetworkError::downloadError("x").description(), "");
    EXPECT_EQ(NetworkError::unauthorized().description(), "");
}

TEST(NetworkError, KeepsTheHiddenTextForLogsAndIsAnException)
{
    const NetworkError error = NetworkError::decodeError("The request timed out.");
    EXPECT_EQ(error.kind(), NetworkError::Kind::decodeError);
    EXPECT_EQ(error.detail(), "The request timed out.");
    EXPECT_STREQ(error.what(), "decodeError: The request timed out.");
    try {
        throw NetworkError::unauthorized();
    } catch (const std::exception& caught) {
        EXPECT_STREQ(caught.what(), "unauthorized");
    }
    EXPECT_EQ(NetworkError::validError("a"), NetworkError::validError("a"));
    EXPECT_FALSE(NetworkError::validError("a") == NetworkError::decodeError("a"));
}

} // namespace
} // namespace ravix::test
