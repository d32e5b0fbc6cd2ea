/*
 * Serves the products and payments in m_data and imitates the steps of an app store purchase. The
 * purchase steps share only the counter m_nextOrder: ordering raises it and completing reads it.
 * They do not add to m_data.payments, so a purchase made here does not appear in the payment
 * history. The detail and product routes both look up a payment by its order ID and answer 404
 * when there is none.
 */
#include "tools/backend_sim/DemoBackend.h"

#include <algorithm>
#include <iterator>

#include "tools/backend_sim/DemoRouteHelpers.h"

// The demo backend's payment routes: products, app store orders and the payment history.

namespace ravix::tools {

using namespace demo;

Answer DemoBackend::productsInfo(Context& c)
{
    const std::string serviceType = param(c.query, "srvType");
    const std::string payType = param(c.query, "payType");
    // Starting from an array makes a search without matches return an empty list instead of null.
    Json data = Json::array();
    for (const SimProduct& p : m_data.products) {
        // A filter left empty lets everything through; when both are given, a product must match
        // both.
        if ((!serviceType.empty() && p.serviceType != serviceType)
                || (!payType.empty() && p.payType != payType))
            continue;
        data.push_back(Json{{"prdCode", p.code}, {"prdCnt", p.count}, {"prdPriceIos", p.price},
                {"prdDisc", p.discount}});
    }
    return envelope(data, c);
}

Answer DemoBackend::appStoreTokenExists(Context& c)
{
    // Reports that no token exists, whatever the request holds.
    return json(200, Json{{"status", false}}, &c);
}

Answer DemoBackend::appStoreOrder(Context& c)
{
    // Refused only when both are absent: a non-empty subId or the mere presence of prdCode,
    // whatever its value, is enough.
    if (text(c.body, "subId").empty() && !c.body.contains("prdCode"))
        return envelope(nullptr, c, false);
    // The counter is used and then raised, so a value of 7 gives ORD-AS-7 and leaves 8 for the
    // next order.
    return envelope(Json{{"ordId", "ORD-AS-" + std::to_string(m_nextOrder++)}}, c);
}

Answer DemoBackend::appStoreComplete(Context& c)
{
    // Reads the counter without raising it: after ORD-AS-7 it stands at 8 and payNo is 1008, and
    // repeating the call gives the same number until another order is made. The transaction ID is
    // echoed, or empty when none was sent.
    return envelope(Json{{"payNo", 1000 + m_nextOrder}, {"transactionID", text(c.body, "transactionId")}}, c);
}

Answer DemoBackend::appStoreCancel(Context& c)
{
    // Succeeds for any request; no order is looked up and the counter is not turned back.
    return envelope(codeMessage("200", "The order was cancelled."), c);
}

Answer DemoBackend::paymentList(Context& c)
{
    // With 45 payments, page 3 at size 20 covers indexes 40 to 44 and reports 3 pages; a page past
    // the end has empty data but the same totals.
    const auto [page, size] = paging(c.query);
    return json(200,
            pageBody(m_data.payments, page, size,
                    [](const SimPayment& p) {
                        // virtDueDate is sent as null rather than left out, so the key is present
                        // in every row.
                        return Json{{"payStts", p.status}, {"ordId", p.orderID}, {"payMthd", p.method},
                                {"srvType", p.serviceType}, {"payAmt", p.amount}, {"currency", p.currency},
                                {"regDate", p.registDate}, {"receipt", p.receipt},
                                {"prdPrice", p.productPrice}, {"virtDueDate", nullptr}};
                    }),
            &c);
}

Answer DemoBackend::paymentDetail(Context& c)
{
    const std::string orderID = c.path["orderId"];
    const auto it = std::find_if(m_data.payments.begin(), m_data.payments.end(),
            [&](const SimPayment& p) { return p.orderID == orderID; });
    if (it == m_data.payments.end())
        return error(404, "NOT_FOUND", "No such order.");
    const SimPayment& p = *it;
    // The whole quantity goes to one of two fields: an order of 5 with type "dynamic" gives
    // sttcQuan 0 and dynmQuan 5, and any other type gives the reverse.
    const bool dynamic = p.serviceType == "dynamic";
    return envelope(Json{{"payStts", p.status}, {"ordId", p.orderID}, {"payMthd", p.method},
                            {"provider", "CARD"}, {"accHolder", nullptr}, {"accNum", nullptr},
                            {"virtDueDate", nullptr}, {"srvType", p.serviceType}, {"ordAmt", p.amount},
                            {"ordQuan", p.quantity}, {"sttcQuan", dynamic ? 0 : p.quantity},
                            {"dynmQuan", dynamic ? p.quantity : 0}, {"prdPrice", p.productPrice},
                            {"currency", p.currency}, {"payPoint", 0}, {"payAmt", p.amount},
                            {"payDate", p.registDate}, {"cnlPoint", nullptr}, {"cnlAmt", nullptr},
                            {"cnlDate", nullptr}, {"receipt", p.receipt}},
            c);
}

Answer DemoBackend::paymentProducts(Context& c)
{
    const std::string orderID = c.path["orderId"];
    const auto it = std::find_if(m_data.payments.begin(), m_data.payments.end(),
            [&](const SimPayment& p) { return p.orderID == orderID; });
    if (it == m_data.payments.end())
        return error(404, "NOT_FOUND", "No such order.");
    // Services are chosen by the payment's service type, not by a link to the order, so two orders
    // of the same type list the same services.
    std::vector<SimService> bought;
    std::copy_if(m_data.services.begin(), m_data.services.end(), std::back_inserter(bought),
            [&](const SimService& s) { return s.serviceType == it->serviceType; });
    const auto [page, size] = paging(c.query);
    const SimPayment payment = *it;
    return json(200,
            pageBody(bought, page, size,
                    [&payment](const SimService& s) {
                        // Price and currency come from the payment, the ID and type from the
                        // service; the count is always 1, as each row stands for one service.
                        return Json{{"subId", s.subID}, {"prdCnt", 1}, {"discPrice", 0},
                                {"currency", payment.currency}, {"srvType", s.serviceType},
                                {"prdPrice", payment.productPrice}};
                    }),
            &c);
}

} // namespace ravix::tools
