/*
 * Checks the dictionary in which an OpenVPNConfig is handed to the tunnel provider, in both
 * directions. providerConfiguration writes the entries and providerServerAddress supplies the
 * server address, which travels beside the dictionary; readProviderConfig takes both and returns a
 * ProviderConfig or nothing, reporting through a log callback. Most of the failure cases start
 * from a good dictionary and spoil one entry, which shows the keys that are required and those
 * that fall back to a default. The log lines are compared literally, so changing their wording
 * breaks these tests.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tunnel_provider/ProviderConfig.h"

namespace ravix::test {
namespace {

using json::Json;

// These 32 bytes appear in base64 form in the dictionary text that WritesExactlyEightTypedEntries
// expects; change both together.
const QByteArray kKey =
        QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

// A configuration with neither connect info nor a key. Both absences turn into empty values, not
// missing entries, when it is written.
OpenVPNConfig startupConfig()
{
    return OpenVPNConfig("", std::nullopt, "RAVIX", "net.ravix.client", "https://api.example.test",
            std::nullopt, OSPlatform::macOS, true, true, 0, false);
}

OpenVPNConfig connectionConfig()
{
    ConnectModel info;
    info.serverIP = "198.51.100.1";
    return OpenVPNConfig("sub1234", info, "RAVIX", "net.ravix.client", "https://api.example.test", kKey,
            OSPlatform::macOS, true, true, 15, true);
}

// What one read returned, together with the lines it logged, in order.
struct Read
{
    std::optional<ProviderConfig> config;
    std::vector<std::string> log;
};

// The default address lets tests that are only about the dictionary leave it out; std::nullopt
// stands for a missing address, which differs from an empty one.
Read read(const Json* dictionary,
        const std::optional<std::string>& serverAddress = std::string("198.51.100.1"))
{
    Read result;
    // Each line is copied into a std::string, because a string_view does not keep its text alive
    // after the callback returns.
    result.config = readProviderConfig(dictionary, serverAddress,
            [&result](std::string_view line) { result.log.emplace_back(line); });
    return result;
}

TEST(ProviderConfigTest, WritesExactlyEightTypedEntries)
{
    const Json dictionary = providerConfiguration(connectionConfig());
    // Comparing the dumped text fixes the order of the keys as well as their types: the seconds
    // are a number, the flags are booleans and the key is an object with one base64 member.
    EXPECT_EQ(dictionary.dump(),
            R"({"subID":"sub1234","secAutoConnect":15,"isDebugMode":true,"isSystemextension":true,)"
            R"("baseURL":"https://api.example.test","cryptionKey":{"base64":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="},)"
            R"("appName":"RAVIX","os":"mac"})");
    EXPECT_EQ(providerServerAddress(connectionConfig()), "198.51.100.1");
}

TEST(ProviderConfigTest, StartupRecordStillWritesAllEntriesAndReadsBack)
{
    const OpenVPNConfig config = startupConfig();
    EXPECT_TRUE(config.cryptionKey.isEmpty()); // an absent key becomes empty bytes
    const Json dictionary = providerConfiguration(config);
    EXPECT_EQ(dictionary.size(), 8u);
    EXPECT_EQ(dictionary["subID"], "");
    EXPECT_EQ(providerServerAddress(config), "");

    const Read back = read(&dictionary, providerServerAddress(config));
    ASSERT_TRUE(back.config);
    EXPECT_EQ(back.config->cryptionKey, QByteArray()); // present and empty
    EXPECT_EQ(back.config->serverAddress, "");
}

TEST(ProviderConfigTest, SaveThenReadGivesTheConfigFields)
{
    const OpenVPNConfig config = connectionConfig();
    const Json dictionary = providerConfiguration(config);
    const Read back = read(&dictionary, providerServerAddress(config));
    ASSERT_TRUE(back.config);
    const ProviderConfig expected{.appName = "RAVIX",
            .baseURL = "https://api.example.test",
            .cryptionKey = kKey,
            .subID = "sub1234",
            .secAutoConnect = 15,
            .serverAddress = "198.51.100.1",
            .os = OSPlatform::macOS,
            .isDebugMode = true,
            .isSystemextension = true};
    EXPECT_EQ(*back.config, expected);
    EXPECT_EQ(back.log, std::vector<std::string>{"!!!! IS AUTO CONNECT Seconde: 15"});
}

TEST(ProviderConfigTest, NoDictionaryNeedsConfig)
{
    const Json notObject = Json::array();
    // A null pointer and a value that is not an object are treated alike: both count as having no
    // configuration.
    for (const Json* dictionary : {static_cast<const Json*>(nullptr), &notObject}) {
        const Read r = read(dictionary);
        EXPECT_FALSE(r.config);
        EXPECT_EQ(r.log, std::vector<std::string>{"!!!!PacketTunnelProvider - startTunnel - config Need"});
    }
}

// One change to a good dictionary, and what reading it gives.
struct ChangeCase
{
    const char* name;
    const char* key;
    // Because null means removal here, this table cannot express a key that is present with a null
    // value.
    Json value; // null: the key is removed
    bool reads;
};

// Google Test finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

// The cases split the keys in two. A missing, mistyped or unknown value for os, subID, appName or
// baseURL makes the read fail, while a mistyped debug flag, seconds or key is tolerated.
class ProviderConfigChangeTest : public testing::TestWithParam<ChangeCase>
{
};

TEST_P(ProviderConfigChangeTest, ReadsOrNeedsSetting)
{
    const auto& c = GetParam();
    Json dictionary = providerConfiguration(connectionConfig());
    if (c.value.is_null())
        dictionary.erase(c.key);
    else
        dictionary[c.key] = c.value;
    const Read r = read(&dictionary);
    EXPECT_EQ(r.config.has_value(), c.reads);
    if (!c.reads) {
        ASSERT_FALSE(r.log.empty());
        // Only the last line is compared, since a good secAutoConnect may have logged its own line
        // first.
        EXPECT_EQ(r.log.back(), "!!!!PacketTunnelProvider - startTunnel - Need Setting");
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Keys, ProviderConfigChangeTest, testing::Values(
    ChangeCase{"OsUpperCase",         "os",             "MAC",   false},
    ChangeCase{"OsMacos",             "os",             "macos", false},
    ChangeCase{"OsEmpty",             "os",             "",      false},
    ChangeCase{"OsIos",               "os",             "ios",   true},
    ChangeCase{"OsMissing",           "os",             nullptr, false},
    ChangeCase{"SubIDMissing",        "subID",          nullptr, false},
    ChangeCase{"SubIDNumber",         "subID",          1234,    false},
    ChangeCase{"AppNameMissing",      "appName",        nullptr, false},
    ChangeCase{"BaseURLBoolean",      "baseURL",        true,    false},
    ChangeCase{"DebugAsTextIsFalse",  "isDebugMode",    "true",  true},
    ChangeCase{"SecondsAsText",       "secAutoConnect", "15",    true},
    ChangeCase{"KeyMissing",          "cryptionKey",    nullptr, true},
    ChangeCase{"KeyAsText",           "cryptionKey",    "AAEC",  true}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(ProviderConfigTest, MistypedOptionalKeysFallBackToDefaults)
{
    Json dictionary = providerConfiguration(connectionConfig());
    dictionary["isDebugMode"] = "true";
    // The number 1 is not taken as true; only a JSON boolean counts.
    dictionary["isSystemextension"] = 1;
    dictionary["secAutoConnect"] = "15";
    dictionary["cryptionKey"] = "AAEC";
    const Read r = read(&dictionary);
    ASSERT_TRUE(r.config);
    EXPECT_FALSE(r.config->isDebugMode);
    EXPECT_FALSE(r.config->isSystemextension);
    EXPECT_EQ(r.config->secAutoConnect, 0);
    // An unusable key reads as nullopt, which is distinct from the empty QByteArray that an empty
    // key gives.
    EXPECT_EQ(r.config->cryptionKey, std::nullopt);
    EXPECT_TRUE(r.log.empty()); // no "IS AUTO CONNECT" line for a text
}

TEST(ProviderConfigTest, KeyReadsOnlyFromItsOneMemberObject)
{
    // The object must have exactly one member, spelled base64, holding valid base64 text. "AAEC"
    // is four characters of 6 bits, 24 bits in all, and gives the three bytes 00 01 02. Empty text
    // is valid and gives an empty key; the other forms give no key.
    const std::pair<Json, std::optional<QByteArray>> cases[] = {
            {Json{{"base64", "AAEC"}}, QByteArray::fromHex("000102")},
            {Json{{"base64", ""}}, QByteArray()},
            {Json{{"base64", "AAEC"}, {"x", 1}}, std::nullopt},
            {Json{{"Base64", "AAEC"}}, std::nullopt},
            {Json{{"base64", "AA!C"}}, std::nullopt},
            {Json{{"base64", 1}}, std::nullopt},
            {Json::object(), std::nullopt},
            {Json(nullptr), std::nullopt},
            {Json::array({"AAEC"}), std::nullopt},
    };
    for (const auto& [key, expected] : cases) {
        Json dictionary = providerConfiguration(connectionConfig());
        dictionary["cryptionKey"] = key;
        const Read r = read(&dictionary);
        // Whatever the key looks like, the rest of the configuration must still be read.
        ASSERT_TRUE(r.config) << key.dump();
        EXPECT_EQ(r.config->cryptionKey, expected) << key.dump();
    }
}

TEST(ProviderConfigTest, EmptyDictionaryNeedsSettingNotConfig)
{
    // An empty object does count as a dictionary, so it passes the first check and fails on the
    // required entries, with the other message.
    const Json empty = Json::object();
    const Read r = read(&empty);
    EXPECT_FALSE(r.config);
    EXPECT_EQ(r.log, std::vector<std::string>{"!!!!PacketTunnelProvider - startTunnel - Need Setting"});
}

TEST(ProviderConfigTest, ServerAddressIsRequiredButMayBeEmpty)
{
    const Json dictionary = providerConfiguration(connectionConfig());
    // The dictionary is complete here, so the missing address alone makes the read fail. An empty
    // address has to pass, because that is what a startup configuration writes.
    EXPECT_FALSE(read(&dictionary, std::nullopt).config);
    const Read empty = read(&dictionary, std::string());
    ASSERT_TRUE(empty.config);
    EXPECT_EQ(empty.config->serverAddress, "");
}

} // namespace
} // namespace ravix::test
