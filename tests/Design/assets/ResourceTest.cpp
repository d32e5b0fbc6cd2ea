/*
 * Checks text lookup, the asset catalogue and the colour tokens against the real resources. The
 * language and the resource override are process-wide, so the tests that change them set them back
 * to empty as their last steps, and later tests rely on that. The catalogue tests resolve the
 * listed names first and then names that must not resolve; the token test compares named colours
 * with their catalogue entries.
 */
#include "Design/assets/AssetCatalog.h"
#include "Design/tokens/ColorTokens.h"
#include "Design/assets/Localization.h"
#include "Design/assets/ResourceLocator.h"

#include <QImageReader>
#include <QSvgRenderer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ravix::test {

TEST(Localization, LooksUpByKeyWithTheKeyAsFallback)
{
    Localization::setLanguage("en");
    EXPECT_EQ(Localization::localized("OK"), "OK");
    // Here the text differs from its key, so a lookup that merely returned the key would fail.
    EXPECT_EQ(Localization::localized("Exit"), "Quit");
    EXPECT_EQ(Localization::localized("Find_ID/PW"), "Find ID/password");
    EXPECT_EQ(Localization::localized("No_Such_Key"), "No_Such_Key");
    EXPECT_EQ(Localization::localized(""), "");
    Localization::setLanguage("ko");
    EXPECT_EQ(Localization::localized("OK"), "확인");
    EXPECT_EQ(Localization::localized("ID/Password_Do_Not_Match"),
            "아이디 또는 비밀번호가 일치하지 않습니다.");
    // The second argument is not a fallback text: an unknown key still comes back as itself.
    EXPECT_EQ(Localization::localized("No_Such_Key", "a comment"), "No_Such_Key");
    Localization::setLanguage({});
}

TEST(Localization, BothTablesHoldTheSameKeys)
{
    EXPECT_EQ(Localization::languages(), (QStringList{"en", "ko"}));
    const auto& english = Localization::table("en");
    const auto& korean = Localization::table("ko");
    // Two empty tables would compare equal below, so the test stops here if nothing was loaded.
    ASSERT_FALSE(english.isEmpty());
    QStringList englishKeys = english.keys();
    QStringList koreanKeys = korean.keys();
    // Sorting makes the comparison independent of the order in which keys() lists them.
    englishKeys.sort();
    koreanKeys.sort();
    EXPECT_EQ(englishKeys, koreanKeys);
    // Equal key sets could still both lack a key, so a few, among them punctuation, are looked for
    // by name.
    for (const char* key :
            {"Popup_Sysex_Enable", "Input_ID", "Not_Use", "VPN_Connected", "Open", "-", "+", "option"})
        EXPECT_TRUE(korean.contains(key)) << key;
}

TEST(Localization, MissingTablesFallBackToKeys)
{
    QTemporaryDir empty;
    // The override has to be set before reload(), or the tables would be read from the usual place
    // again.
    ResourceLocator::setOverride(empty.path());
    Localization::reload();
    Localization::setLanguage("ko");
    EXPECT_EQ(Localization::localized("OK"), "OK");
    // The same order on the way out: clear the override, then reload, or later tests would find no
    // tables.
    ResourceLocator::setOverride({});
    Localization::reload();
    Localization::setLanguage({});
}

TEST(Localization, WrapAnywhereSeparatesUserPerceivedCharacters)
{
    // The zero-width space goes between characters and not after the last, so an empty string
    // gains none.
    EXPECT_EQ(Localization::wrapAnywhere("abc"), QString("a\u200Bb\u200Bc"));
    EXPECT_EQ(Localization::wrapAnywhere(""), "");
    EXPECT_EQ(Localization::wrapAnywhere("한글"), QString("한\u200B글"));
    // Two regional indicators, each a surrogate pair in UTF-16; splitting by code unit or by code
    // point would put a break inside the flag.
    const QString flag =
            QString::fromUtf8("\xF0\x9F\x87\xB0\xF0\x9F\x87\xB7"); // one character, four code units
    EXPECT_EQ(Localization::wrapAnywhere(flag + "a"), flag + QChar(0x200B) + "a");
}

TEST(AssetCatalog, EveryNameResolves)
{
    // The totals are pinned, so adding or removing a colour or an image means changing the number
    // here too.
    EXPECT_EQ(AssetCatalog::colorNames().size(), 42);
    EXPECT_EQ(AssetCatalog::imageNames().size(), 43);
    for (const QString& name : AssetCatalog::colorNames())
        EXPECT_TRUE(AssetCatalog::color(name).has_value()) << name.toStdString();
    for (const QString& name : AssetCatalog::imageNames()) {
        const auto path = AssetCatalog::imagePath(name);
        // The path is dereferenced below, so a missing one has to end the test.
        ASSERT_TRUE(path.has_value()) << name.toStdString();
        if (path->endsWith(".svg")) {
            EXPECT_TRUE(QSvgRenderer(*path).isValid()) << name.toStdString();
        }
    }
    // This image must be a real animation: the format supports it, there is more than one frame,
    // and the first one decodes.
    QImageReader loading(*AssetCatalog::imagePath("Loading"));
    EXPECT_TRUE(loading.supportsAnimation());
    EXPECT_GT(loading.imageCount(), 1);
    EXPECT_FALSE(loading.read().isNull());
}

TEST(AssetCatalog, NamesAreExact)
{
    // Letter case and the leading zero both count, and an empty name finds nothing.
    for (const QString name : {"gray_05", "Gray_5", "Dim_05", "Primary_main", ""})
        EXPECT_FALSE(AssetCatalog::color(name).has_value()) << name.toStdString();
    // A name is not a path: relative steps, a subdirectory, a leading dot and "Colors" must all
    // fail to resolve.
    for (const QString name : {"check", "../Assets/Images/Check", "Images/Check", ".Check", "Colors"})
        EXPECT_FALSE(AssetCatalog::imagePath(name).has_value()) << name.toStdString();
    EXPECT_TRUE(AssetCatalog::imageUrl("Nope").isEmpty());
    // Half of 255 is 127.5, and the expected alpha is that value rounded up.
    EXPECT_EQ(AssetCatalog::color("Dim_50")->alpha(), 128);
}

TEST(AssetCatalogDeathTest, MissingAssetsStopTheProcessWithTheirName)
{
    // In this style the child process runs the test binary afresh instead of continuing from a
    // bare fork, which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The expected message is a regular expression matched against the child's stderr, hence the
    // escaped full stop.
    EXPECT_DEATH(AssetCatalog::requireColor("Gray_100"), "Unable to load color asset named Gray_100\\.");
    EXPECT_DEATH(AssetCatalog::requireImagePath("Arrow_Down"),
            "Unable to load image asset named Arrow_Down\\.");
}

TEST(ColorTokens, ResolveToTheirCatalogueColoursOnce)
{
    EXPECT_EQ(Color::Gray::gray05(), *AssetCatalog::color("Gray_05"));
    EXPECT_EQ(Color::Brand::primaryDark(), *AssetCatalog::color("Primary_Dark"));
    EXPECT_EQ(Color::Dim::dim90(), *AssetCatalog::color("Dim_90"));
    EXPECT_EQ(Color::Other::shadow(), *AssetCatalog::color("Shadow"));
    // Compares addresses, not colours: both calls must return a reference to the same object.
    EXPECT_EQ(&Color::Gray::gray40(), &Color::Gray::gray40());
    // The roles the screens give them: accents and fills are opaque, the grey ramp darkens with its step.
    EXPECT_EQ(Color::Brand::primaryMain().alpha(), 255);
    EXPECT_GT(Color::Gray::gray10().lightness(), Color::Gray::gray30().lightness());
    EXPECT_GT(Color::Gray::gray30().lightness(), Color::Gray::gray70().lightness());
    EXPECT_LT(Color::Dim::dim10().alpha(), Color::Dim::dim90().alpha());
}

} // namespace ravix::test
