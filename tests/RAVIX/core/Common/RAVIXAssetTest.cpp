/*
 * Holds the asset constants to the catalogue: their names must equal the catalogue's lists, and
 * each must resolve to a valid colour or a real file. Lookups of unknown names end the process, so
 * a separate suite runs those in child processes.
 */
#include "RAVIX/core/Common/RAVIXAsset.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "Design/assets/AssetCatalog.h"

namespace ravix::test {
namespace {

// One constant per asset, in catalogue order, each found in the catalogue the application ships.
TEST(RAVIXAsset, ConstantsNameEveryAssetInCatalogueOrderAndResolve)
{
    // Comparing whole lists makes a missing, extra or misplaced constant fail; the checks inside
    // the loop name the one asset that does not resolve.
    QStringList colors;
    for (const RAVIXColors& color : RAVIXAsset::allColors) {
        colors << color.name();
        EXPECT_TRUE(color.color().isValid()) << color.name().toStdString();
    }
    EXPECT_EQ(colors, AssetCatalog::colorNames());
    QStringList images;
    for (const RAVIXImages& image : RAVIXAsset::allImages) {
        images << image.assetName();
        EXPECT_TRUE(QFileInfo(image.image()).isFile()) << image.name;
        EXPECT_EQ(image.url(), QUrl::fromLocalFile(image.image()));
    }
    EXPECT_EQ(images, AssetCatalog::imageNames());

    EXPECT_EQ(RAVIXAsset::gray05.name(), "Gray_05");
    EXPECT_EQ(RAVIXAsset::dim50.color().alpha(), 128);
    EXPECT_EQ(RAVIXAsset::gray05.color(), *AssetCatalog::color("Gray_05"));
    EXPECT_EQ(RAVIXAsset::appIcon.assetName(), "App_Icon");
    EXPECT_EQ(RAVIXAsset::newBadge.assetName(), "New");

    // The bundle is the catalogue's folder: every image lies under it.
    EXPECT_TRUE(QFileInfo(RAVIXResources::bundle() + "/Colors.json").isFile());
    // The added slash keeps sibling folders out: /a/Set2/x.png starts with /a/Set but not with
    // /a/Set/.
    EXPECT_TRUE(
            RAVIXAsset::arrowRight.image().startsWith(QDir(RAVIXResources::bundle()).absolutePath() + "/"));
}

TEST(RAVIXAssetDeathTest, AMissingAssetStopsTheProcessWithItsName)
{
    // This style starts the test binary anew for the child instead of only forking, so locks held
    // by other threads cannot hang it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(RAVIXColors("Gray_100").color(), "Unable to load color asset named Gray_100\\.");
    EXPECT_DEATH((RAVIXImages{"Arrow_Down"}.image()), "Unable to load image asset named Arrow_Down\\.");
    EXPECT_TRUE(RAVIXImages{"Arrow_Down"}.url().isEmpty()) << "the unchecked accessor only hands the name on";
}

} // namespace
} // namespace ravix::test
