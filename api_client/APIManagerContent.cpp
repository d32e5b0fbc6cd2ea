// Notices, application information and version, products and payment history.
#include "api_client/APIManager.h"
#include "api_client/NetworkError.h"

namespace ravix {

// Follows the same contract as requestVPNList: an unreadable body throws, so a caller never has to
// take a missing page for an empty list. Empty search texts are left out of the query, while size
// and page are always listed.
QCoro::Task<std::optional<PageBodyModel<AnnouncementModel>>> APIManager::requestAnnounceList(
        SearchModel search)
{
    auto request =
            send<PageBodyModel<AnnouncementModel>>(APIType::announcement(m_baseURL, std::move(search)));
    auto answer = co_await std::move(request);
    if (!answer.body)
        throw NetworkError::answerUnreadable("The notice list does not decode.");
    co_return std::move(answer.body);
}

// The notice number fills the path; an unreadable body and missing data both give nothing.
QCoro::Task<std::optional<AnnouncementDetailModel>> APIManager::requestAnnounceDetail(std::int64_t no)
{
    auto request = send<BodyModel<AnnouncementDetailModel>>(APIType::announcementDetail(m_baseURL, no));
    auto answer = co_await std::move(request);
    co_return answer.body ? answer.body->data : std::nullopt;
}

QCoro::Task<std::optional<AppVersionModel>> APIManager::requestAppVersion()
{
    // The platform is part of the path, so the answer is for this client's platform only.
    auto request = send<BodyModel<AppVersionModel>>(APIType::appVersion(m_baseURL, m_xPlatform));
    auto answer = co_await std::move(request);
    co_return answer.body ? answer.body->data : std::nullopt;
}

// Needs neither arguments nor tokens, so it can run before a login.
QCoro::Task<std::optional<AppInfoModel>> APIManager::reqeustAppInfo()
{
    auto request = send<BodyModel<AppInfoModel>>(APIType::appInfo(m_baseURL));
    auto answer = co_await std::move(request);
    co_return answer.body ? answer.body->data : std::nullopt;
}

QCoro::Task<std::optional<std::vector<ProductInfoModel>>> APIManager::requestProductsInfo(
        std::string serviceType, std::string payType)
{
    auto request = send<ListBodyModel<ProductInfoModel>>(APIType::productsInfo(m_baseURL, tokens(),
            ProductInfoDataModel{std::move(serviceType), std::move(payType)}));
    auto answer = co_await std::move(request);
    // An empty list and nothing are different results: the first was decoded, the second had no
    // readable body or no data.
    co_return answer.body ? answer.body->data : std::nullopt;
}

// Returns the page with its wrapper. Unlike requestAnnounceList it does not throw on an unreadable
// body but returns nothing, so the caller must check.
QCoro::Task<std::optional<PageBodyModel<PaymentListModel>>> APIManager::requestPaymentList(
        PaymentListDataModel data)
{
    auto request =
            send<PageBodyModel<PaymentListModel>>(APIType::paymentList(m_baseURL, tokens(), std::move(data)));
    auto answer = co_await std::move(request);
    co_return std::move(answer.body);
}

QCoro::Task<std::optional<PaymentDetailModel>> APIManager::requestPaymentDetail(std::string orderID)
{
    // The order ID is wrapped in a record because the route picks its path value by that record's
    // key.
    auto request = send<BodyModel<PaymentDetailModel>>(
            APIType::paymentDetail(m_baseURL, tokens(), OrderIDDataModel{std::move(orderID)}));
    auto answer = co_await std::move(request);
    co_return answer.body ? answer.body->data : std::nullopt;
}

QCoro::Task<std::optional<PageBodyModel<PaymentProductModel>>> APIManager::requestPaymentProducts(
        std::string orderID)
{
    // Page and size are fixed, so one call asks for a single page: for an order with 25 products
    // it still requests 20 entries from page 0.
    constexpr std::int64_t kPage = 0;
    constexpr std::int64_t kSize = 20;
    // The order ID fills the path; page, size and the sort text become query pairs.
    auto request = send<PageBodyModel<PaymentProductModel>>(APIType::paymentProducts(m_baseURL, tokens(),
            PaymentProductDataModel{std::move(orderID), kPage, kSize, "desc"}));
    auto answer = co_await std::move(request);
    co_return std::move(answer.body);
}

} // namespace ravix
