/*
 * Checks which rows the service detail card shows and with what text, for combinations of service
 * record, tunnel state and connect time. Each case builds a card, asks it for its rows at a fixed
 * moment, and compares them as plain strings that `render` makes. Since whole lists are compared,
 * a missing, extra or reordered row fails the case as well as a wrong value. The language is set
 * to English for the test and reset afterwards, because part of the text comes from the
 * localization tables.
 */
#include "RAVIX/core/Services/VPNDetailCard.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Design/assets/Localization.h"

namespace ravix::test {
namespace {

// "key=value" per row, with "+ip" or "+pay" after a row that carries a link; a value set apart for
// bidirectional text shows its marks as "<" and ">".
std::vector<std::string> render(const std::vector<VPNDetailCardRow>& rows)
{
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        // Works on a copy, as the rows are const. U+2068 and U+2069 are the Unicode marks that
        // open and close an isolated run; they are invisible in a failure message, hence the
        // replacement.
        const QString value = QString(row.value).replace(QChar(0x2068), u'<').replace(QChar(0x2069), u'>');
        std::string line = row.key.toStdString() + "=" + value.toStdString();
        if (row.link == VPNDetailCardRow::Link::ipChange)
            line += " +ip";
        if (row.link == VPNDetailCardRow::Link::payment)
            line += " +pay";
        lines.push_back(line);
    }
    return lines;
}

// A null pointer leaves the field absent, while "" sets it to empty text. The card shows "-" as
// the address for both, as the billing and the no-end-date rows check.
ServiceModel service(const char* type, const char* ended, const char* payType, const char* publicIP,
        std::optional<std::string> endDate = "2030-01-02 03:04:05")
{
    ServiceModel s;
    s.subID = "SUB-1";
    s.serviceType = type ? std::optional<std::string>(type) : std::nullopt;
    s.serviceEndedYn = ended ? std::optional<std::string>(ended) : std::nullopt;
    s.payType = payType ? std::optional<std::string>(payType) : std::nullopt;
    s.publicIP = publicIP ? std::optional<std::string>(publicIP) : std::nullopt;
    s.endDate = std::move(endDate);
    return s;
}

struct CardCase
{
    const char* name;
    std::optional<ServiceModel> service;
    bool isCurrentVPN;
    // Passed to the card as it stands; the rows with an empty value expect 00:00:00.
    QString connectDate;
    std::vector<std::string> rows;
};

void PrintTo(const CardCase& c, std::ostream* os)
{
    *os << c.name;
}

class VPNDetailCardTest : public ::testing::TestWithParam<CardCase>
{
protected:
    void SetUp() override { Localization::setLanguage(QStringLiteral("en")); }
    void TearDown() override { Localization::setLanguage({}); }
};

// The status handed in is "Connected" throughout, so the rows that expect "Disconnected" prove
// that the card goes by whether the tunnel is this service's. A pay type other than "normal" or
// "billing", as in the last row, gives "-" as the end date and no remaining period.
TEST_P(VPNDetailCardTest, RowsFollowTheRecordAndTheTunnel)
{
    // Handed over apart from the record, so the ID row can be filled before a record has loaded.
    const QString subID = QStringLiteral("SUB-1");
    const QString status = QStringLiteral("Connected");
    // Exactly three days before the default end date: 2029-12-30 03:04:05 plus three days is
    // 2030-01-02 03:04:05, which gives the "3일" in the table.
    const QDateTime now(QDate(2029, 12, 30), QTime(3, 4, 5));
    const VPNDetailCard card{GetParam().service, subID, GetParam().isCurrentVPN, status,
            GetParam().connectDate};
    EXPECT_EQ(render(card.rows(now)), GetParam().rows);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Services, VPNDetailCardTest, ::testing::Values(
    CardCase{"NoRecordYet", std::nullopt, false, {},
             {"ID=<SUB-1>", "Product=-", "Connect_Status=Disconnected", "IP=-", "Connect_Time=00:00:00", "End_Date=-"}},
    CardCase{"EndedShowsNoProductStatusOrRemainingPeriod", service("static", "Y", "normal", "203.0.113.30"), false, {},
             {"ID=<SUB-1>", "IP=<203.0.113.30> +ip", "Connect_Time=00:00:00", "End_Date=-"}},
    CardCase{"DynamicNotConnectedHidesItsAddress", service("dynamic", "N", "normal", "198.51.100.20"), false, {},
             {"ID=<SUB-1>", "Product=Dynamic IP VPN", "Connect_Status=Disconnected", "IP=-", "Connect_Time=00:00:00",
              "End_Date=2030-01-02", "Remain_Period=3일 +pay"}},
    CardCase{"DynamicConnectedShowsAddressStatusAndTime", service("dynamic", "N", "normal", "198.51.100.20"), true,
             "00:01:02",
             {"ID=<SUB-1>", "Product=Dynamic IP VPN", "Connect_Status=Connected", "IP=<198.51.100.20> +ip",
              "Connect_Time=00:01:02", "End_Date=2030-01-02", "Remain_Period=3일 +pay"}},
    CardCase{"StaticShowsItsAddressWhetherConnectedOrNot", service("static", "N", "normal", "203.0.113.10"), false, {},
             {"ID=<SUB-1>", "Product=Static IP VPN", "Connect_Status=Disconnected", "IP=<203.0.113.10> +ip",
              "Connect_Time=00:00:00", "End_Date=2030-01-02", "Remain_Period=3일 +pay"}},
    CardCase{"BillingIsARecurringPaymentWithoutRemainingPeriod", service("static", "N", "billing", ""), false, {},
             {"ID=<SUB-1>", "Product=Static IP VPN", "Connect_Status=Disconnected", "IP=-", "Connect_Time=00:00:00",
              "End_Date=Recurring payment"}},
    CardCase{"NormalWithoutEndDate", service("static", "N", "normal", nullptr, std::nullopt), false, {},
             {"ID=<SUB-1>", "Product=Static IP VPN", "Connect_Status=Disconnected", "IP=-", "Connect_Time=00:00:00",
              "End_Date=-", "Remain_Period= +pay"}},
    CardCase{"OtherEndFlagCountsAsNotEnded", service("Dynamic", "X", "MONTHLY", "192.0.2.1"), false, {},
             {"ID=<SUB-1>", "Product=Dynamic IP VPN", "Connect_Status=Disconnected", "IP=<192.0.2.1> +ip",
              "Connect_Time=00:00:00", "End_Date=-"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
} // namespace ravix::test
