#include <QVariant>

#include <gtest/gtest.h>

#include <limits>

#include "RAVIX/core/Storage/StoredRecords.h"

namespace ravix::test {
namespace {

// The schema each table's columns give is the one stores made by earlier versions hold: a file made then
// must still pass the schema check, and a new one must look the same.
TEST(StoredRow, TablesGiveTheSchemaOfTheStoredFiles)
{
    struct Case
    {
        const EntityDescription& entity;
        const char* statement;
    };
    // clang-format off
    const Case cases[] = {
        {ServiceObject::description(), "CREATE TABLE Service (connectType TEXT, endDate TEXT, no INTEGER NOT NULL "
                                       "DEFAULT 0, payType TEXT, publicIP TEXT, serviceEndedYn TEXT, serviceType TEXT, "
                                       "subID TEXT)"},
        {SettingObject::description(), "CREATE TABLE Setting (autoLogin INTEGER NOT NULL DEFAULT 0, saveID INTEGER "
                                       "NOT NULL DEFAULT 0, shortcutConnect TEXT, shortcutDisconnect TEXT)"},
        {UserObject::description(),    "CREATE TABLE User (id TEXT, memberType TEXT)"},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(c.entity.createStatement().toStdString(), c.statement);
    ASSERT_EQ(storeEntities().size(), 3u);
    EXPECT_EQ(storeEntities().front(), &ServiceObject::description());
}

// What a row writes is what it reads back, member by member: an absent text stays absent (NULL) and an
// empty one stays empty, flags are 0 or 1, and the service number keeps all 64 bits.
TEST(StoredRow, ValuesRoundTripThroughTheColumns)
{
    const Setting settings[] = {
            {},
            {true, false, std::string(), std::nullopt},
            {false, true, std::string("⌘K"), std::string("x")},
    };
    for (const Setting& setting : settings) {
        const SettingObject row(setting);
        const QVariantList values = row.values();
        ASSERT_EQ(values.size(), 4);
        EXPECT_EQ(values.at(0), QVariant(setting.autoLogin ? 1 : 0));
        EXPECT_EQ(values.at(2).isNull(), !setting.shortcutConnect);
        SettingObject back;
        back.setValues(values);
        EXPECT_EQ(back.record(), setting);
    }

    for (const qint64 no :
            {std::numeric_limits<qint64>::min(), qint64(-1), std::numeric_limits<qint64>::max()}) {
        ServiceObject row;
        row.no = no;
        row.subID = QString();
        ServiceObject back;
        back.setValues(row.values());
        EXPECT_EQ(back.no, no);
        ASSERT_TRUE(back.subID.has_value());
        EXPECT_TRUE(back.subID->isEmpty());
        EXPECT_FALSE(back.payType.has_value());
    }
}

} // namespace
} // namespace ravix::test
