/*
 * Checks what VPNListRows reports for a service's type label and address, and that rows can be
 * found by record id. Each table case builds one service, puts it in the current or the active
 * group and reads row 0 back through the model's roles. The expected labels are English text, so
 * the fixture sets the language before each case.
 */
#include "RAVIX/core/Services/VPNListRows.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Design/assets/Localization.h"

namespace ravix::test {
namespace {

struct RowCase
{
    const char* name;
    std::optional<std::string> serviceType;
    std::optional<std::string> publicIP;
    bool isCurrent;
    QString typeLabel; // looked up in English
    QString address;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in RowCase's namespace;
// failures then show the case name instead of raw bytes.
void PrintTo(const RowCase& c, std::ostream* os)
{
    *os << c.name;
}

class VPNListRowsTest : public ::testing::TestWithParam<RowCase>
{
protected:
    void SetUp() override { Localization::setLanguage(QStringLiteral("en")); }
    void TearDown() override { Localization::setLanguage({}); }
};

TEST_P(VPNListRowsTest, TypeLabelAndAddress)
{
    ServiceModel service;
    service.subID = "SUB-1";
    service.serviceType = GetParam().serviceType;
    service.publicIP = GetParam().publicIP;
    service.serviceEndedYn = "N";
    VPNListRows rows;
    if (GetParam().isCurrent)
        rows.setGroups({service}, {}, {});
    else
        rows.setGroups({}, {service}, {});
    const QModelIndex index = rows.index(0);
    EXPECT_EQ(rows.data(index, VPNListRows::TypeLabelRole).toString(), GetParam().typeLabel);
    // An invalid QVariant also converts to "", so the missing-address case accepts either.
    EXPECT_EQ(rows.data(index, VPNListRows::AddressRole).toString(), GetParam().address);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Services, VPNListRowsTest, ::testing::Values(
    RowCase{"Static",                 "static",  "203.0.113.10", false, "Static IP VPN",  "203.0.113.10"},
    RowCase{"DynamicActiveHidesIt",   "dynamic", "198.51.100.2", false, "Dynamic IP VPN", "-"},
    RowCase{"DynamicCurrentShowsIt",  "dynamic", "198.51.100.2", true,  "Dynamic IP VPN", "198.51.100.2"},
    RowCase{"CapitalTypeHasNoLabel",  "Static",  "203.0.113.10", false, "",               "203.0.113.10"},
    RowCase{"MissingTypeHasNoLabel",  std::nullopt, "203.0.113.10", false, "",            "203.0.113.10"},
    RowCase{"MissingAddressIsEmpty",  "static",  std::nullopt,   false, "Static IP VPN",  ""}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// "List_Reset" carries a record's id: the row found is that record's, in the order current, active, ended.
TEST(VPNListRowsIdentity, RowsAreFoundByTheirRecordsID)
{
    // No id is assigned here; the lookups below need each default-constructed ServiceModel to have
    // its own.
    ServiceModel current, active, ended;
    current.subID = "A";
    active.subID = "B";
    ended.subID = "C";
    VPNListRows rows;
    rows.setGroups({current}, {active}, {ended});
    EXPECT_EQ(rows.indexOfID(current.id), 0);
    EXPECT_EQ(rows.indexOfID(active.id), 1);
    EXPECT_EQ(rows.indexOfID(ended.id), 2);
    EXPECT_EQ(rows.indexOfID(QUuid::createUuid()), -1);
    EXPECT_EQ(rows.data(rows.index(2), VPNListRows::RowIDRole).toString(),
            ended.id.toString(QUuid::WithoutBraces));
}

} // namespace
} // namespace ravix::test
