/*
 * Turns asset names into colours, image paths and addresses through AssetCatalog. The folder is
 * resolved on the first bundle() call, and later calls return the same static string.
 */
#include "RAVIX/core/Common/RAVIXAsset.h"

#include "Design/assets/AssetCatalog.h"
#include "Design/assets/ResourceLocator.h"

namespace ravix {

const QString& RAVIXResources::bundle()
{
    static const QString folder = ResourceLocator::path(QString::fromLatin1(AssetCatalog::folderName));
    return folder;
}

QColor RAVIXColors::color() const
{
    return AssetCatalog::requireColor(name());
}

QString RAVIXImages::image() const
{
    return AssetCatalog::requireImagePath(assetName());
}

QUrl RAVIXImages::url() const
{
    return AssetCatalog::imageUrl(assetName());
}

} // namespace ravix
