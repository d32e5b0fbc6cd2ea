/*
 * Resolves asset names to colours and image files under the root that ResourceLocator supplies.
 * Colours come from one JSON table, read on the first lookup and then shared behind a mutex until
 * reload() drops it. Images are not cached: a lookup probes the disk. color() and imagePath() do
 * the work and report a missing asset as nullopt; the other lookups wrap them and turn that into
 * an empty URL or a fatal stop.
 */
#include "Design/assets/AssetCatalog.h"

#include "Design/assets/ResourceLocator.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>

namespace ravix {

namespace {

// Probed in this order, so an svg wins over a gif or png of the same name.
const QStringList imageExtensions{QStringLiteral("svg"), QStringLiteral("gif"), QStringLiteral("png")};

// The mutex guards both other fields. The flag is separate from the hash because a missing
// Colors.json gives an empty table that still counts as loaded.
struct ColorTable
{
    QMutex mutex;
    bool loaded = false;
    QHash<QString, QColor> colors;
};

ColorTable& colorTable()
{
    static ColorTable table;
    return table;
}

// Must not lock the table's mutex: color() calls this while holding it, and a QMutex is not
// recursive.
QHash<QString, QColor> loadColors()
{
    QHash<QString, QColor> result;
    const auto texts = ResourceLocator::stringTable(
            QStringLiteral("%1/Colors.json").arg(QLatin1String(AssetCatalog::folderName)));
    for (auto it = texts.begin(); it != texts.end(); ++it) {
        // Text that QColor cannot parse gives an invalid colour, so that entry is dropped and its
        // name looks missing. "#80FF0000" gives red with alpha 128.
        const QColor value(it.value());
        if (value.isValid())
            result.insert(it.key(), value);
    }
    return result;
}

} // namespace

// Lookups do not consult this list: color() finds whatever Colors.json holds, so a new colour
// belongs in both places.
const QStringList& AssetCatalog::colorNames()
{
    static const QStringList names{QStringLiteral("Primary_Base"), QStringLiteral("Primary_Dark"),
            QStringLiteral("Primary_Light"), QStringLiteral("Primary_Main"), QStringLiteral("Secondary_Base"),
            QStringLiteral("Secondary_Dark"), QStringLiteral("Secondary_Light"),
            QStringLiteral("Secondary_Main"), QStringLiteral("Tertiary_Base"),
            QStringLiteral("Tertiary_Dark"), QStringLiteral("Tertiary_Light"),
            QStringLiteral("Tertiary_Main"), QStringLiteral("Dim_10"), QStringLiteral("Dim_20"),
            QStringLiteral("Dim_30"), QStringLiteral("Dim_40"), QStringLiteral("Dim_50"),
            QStringLiteral("Dim_60"), QStringLiteral("Dim_70"), QStringLiteral("Dim_80"),
            QStringLiteral("Dim_90"), QStringLiteral("Gray_05"), QStringLiteral("Gray_10"),
            QStringLiteral("Gray_15"), QStringLiteral("Gray_20"), QStringLiteral("Gray_25"),
            QStringLiteral("Gray_30"), QStringLiteral("Gray_35"), QStringLiteral("Gray_40"),
            QStringLiteral("Gray_45"), QStringLiteral("Gray_50"), QStringLiteral("Gray_55"),
            QStringLiteral("Gray_60"), QStringLiteral("Gray_65"), QStringLiteral("Gray_70"),
            QStringLiteral("Gray_75"), QStringLiteral("Gray_80"), QStringLiteral("Gray_85"),
            QStringLiteral("Gray_90"), QStringLiteral("Gray_95"), QStringLiteral("Error"),
            QStringLiteral("Shadow")};
    return names;
}

const QStringList& AssetCatalog::imageNames()
{
    static const QStringList names{QStringLiteral("Arrow_Left"), QStringLiteral("Arrow_Right"),
            QStringLiteral("Arrow_Up"), QStringLiteral("Check"), QStringLiteral("Check_Circle"),
            QStringLiteral("Chevron_Down"), QStringLiteral("Chevron_Right"), QStringLiteral("Chevron_Up"),
            QStringLiteral("Clock"), QStringLiteral("Close"), QStringLiteral("Eye_Disable"),
            QStringLiteral("Eye_Enable"), QStringLiteral("Hamburger"), QStringLiteral("Info"),
            QStringLiteral("Link"), QStringLiteral("List_Item"), QStringLiteral("Menu_Homepage_Disable"),
            QStringLiteral("Menu_Homepage_Enable"), QStringLiteral("Menu_Logout_Disable"),
            QStringLiteral("Menu_Logout_Enable"), QStringLiteral("Menu_Notice_Disable"),
            QStringLiteral("Menu_Notice_Enable"), QStringLiteral("Menu_Service_Disable"),
            QStringLiteral("Menu_Service_Enable"), QStringLiteral("Menu_Setting_Disable"),
            QStringLiteral("Menu_Setting_Enable"), QStringLiteral("OK"), QStringLiteral("Receipt"),
            QStringLiteral("Refresh"), QStringLiteral("Triangle_Down"), QStringLiteral("Triangle_Right"),
            QStringLiteral("Loading"), QStringLiteral("New"), QStringLiteral("Radio_Disable"),
            QStringLiteral("Radio_Enable"), QStringLiteral("Radio_Selected"), QStringLiteral("Success"),
            QStringLiteral("VPN_Dynamic"), QStringLiteral("VPN_Static"), QStringLiteral("App_Full_Icon"),
            QStringLiteral("App_Full_Logo"), QStringLiteral("App_Icon"), QStringLiteral("App_Logo")};
    return names;
}

std::optional<QColor> AssetCatalog::color(const QString& name)
{
    ColorTable& table = colorTable();
    QMutexLocker lock(&table.mutex);
    // Loading under the lock lets concurrent first callers read the file once; the others wait and
    // find the table filled.
    if (!table.loaded) {
        table.colors = loadColors();
        table.loaded = true;
    }
    const auto it = table.colors.constFind(name);
    if (it == table.colors.constEnd())
        return std::nullopt;
    // Returned as a copy, so the colour stays valid after the lock is released and after reload().
    return it.value();
}

std::optional<QString> AssetCatalog::imagePath(const QString& name)
{
    // A name is a file name, never a path: "../x" or "a/b" name nothing.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return std::nullopt;
    // "Check" tries Images/Check.svg, then Check.gif, then Check.png, and the first regular file
    // ends the search.
    for (const QString& extension : imageExtensions) {
        // A single arg() call fills the three places in one pass, so a name that itself contains
        // "%3" is not substituted again.
        const QString path = ResourceLocator::path(
                QStringLiteral("%1/Images/%2.%3").arg(QLatin1String(folderName), name, extension));
        if (QFileInfo(path).isFile())
            return path;
    }
    return std::nullopt;
}

QUrl AssetCatalog::imageUrl(const QString& name)
{
    const auto path = imagePath(name);
    return path ? QUrl::fromLocalFile(*path) : QUrl();
}

QColor AssetCatalog::requireColor(const QString& name)
{
    const auto value = color(name);
    // qFatal() does not return, so the optional holds a value when it is dereferenced below.
    if (!value)
        qFatal("Unable to load color asset named %s.", qPrintable(name));
    return *value;
}

QString AssetCatalog::requireImagePath(const QString& name)
{
    const auto path = imagePath(name);
    if (!path)
        qFatal("Unable to load image asset named %s.", qPrintable(name));
    return *path;
}

// The next color() call reads the file again from the resource root in force at that time. Image
// lookups need no reset.
void AssetCatalog::reload()
{
    ColorTable& table = colorTable();
    QMutexLocker lock(&table.mutex);
    table.loaded = false;
    table.colors.clear();
}

} // namespace ravix
