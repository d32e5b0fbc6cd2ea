// A backend answer: its header fields ("Name: value" lines, any bytes) up to an empty line, then its
// body. The header text never fails other than by refusing the fields; the decode step of every record
// the client asks for fails only with NetworkError; the status check reads any body; and the JSON
// layer writes what it read to text that reads back the same.

#include <chrono>

#include "api_client/APIManager.h"
#include "platform/json/Json.h"
#include "platform/json/JsonRecord.h"
#include "tests/fuzz/FuzzInput.h"

using namespace ravix;

namespace ravix::test {
namespace {

template <class H, class B>
void decodeAs(API& api, const HeaderBodyDataModel& raw)
{
    try {
        const auto pair = api.decode<H, B>(raw);
        json::describe(pair.header);
        json::describe(pair.body);
    } catch (const NetworkError&) {
    }
}

template <class... B>
void decodeAll(API& api, const HeaderBodyDataModel& raw)
{
    (decodeAs<TokenModel, B>(api, raw), ...);
}

} // namespace
} // namespace ravix::test

using namespace ravix::test;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto api = API::create(nullptr, false, std::chrono::seconds(30));
    const QByteArray input = fuzz::bytes(data, size);
    const qsizetype end = input.indexOf("\n\n");
    QList<std::pair<QByteArray, QByteArray>> fields;
    for (const QByteArray& line : input.left(end < 0 ? input.size() : end).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            fields.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    const QByteArray body = end < 0 ? QByteArray() : input.mid(end + 2);

    API::validateStatus(400, body);
    if (const auto document = json::parse(std::string_view(body.constData(), std::size_t(body.size())))) {
        const std::string text = json::serialize(*document);
        const auto again = json::parse(text);
        if (!again || json::serialize(*again) != text)
            __builtin_trap();
    }

    const auto header = API::headerText(fields);
    if (!header)
        return 0;
    if (!json::parse(std::string_view(header->constData(), std::size_t(header->size()))))
        __builtin_trap(); // the client's own header text is always JSON
    const HeaderBodyDataModel raw{*header, body};
    decodeAs<LoginHeaderModel, CodeMessageModel>(*api, raw);
    decodeAll<BodyModel<AccountModel>, BodyModel<AnnouncementDetailModel>, BodyModel<AppInfoModel>,
            BodyModel<AppVersionModel>, BodyModel<AssignResetModel>, BodyModel<CodeMessageModel>,
            BodyModel<ConnectModel>, BodyModel<PaymentDetailModel>, BodyModel<ServiceModel>,
            BodyModel<TerminateStatusModel>, EmptyModel, ListBodyModel<ProductInfoModel>,
            PageBodyModel<AnnouncementModel>, PageBodyModel<PaymentListModel>,
            PageBodyModel<PaymentProductModel>, PageBodyModel<ServiceModel>, StatusModel, bool>(*api, raw);
    return 0;
}
