/*
 * Serves the design colours by asking AssetCatalog for each one by asset name and keeping the
 * answer in a function-local static. Every accessor takes the same path: its first call runs
 * tokenColor, which falls back to transparent, and later calls return a reference to the stored
 * value. The fallback is stored too, so the catalogue has to be able to answer before a token is
 * first read; a colour that turns up later is not picked up.
 */
#include "Design/tokens/ColorTokens.h"

#include "Design/assets/AssetCatalog.h"
#include "Design/common/DesignLog.h"

namespace ravix::Color {

namespace {

// `assetName` has to be a null-terminated Latin-1 string, as it is decoded with fromLatin1 and
// printed with %s. Nothing is cached here: each call asks the catalogue anew, and keeping the
// result is left to the accessors.
QColor tokenColor(const char* assetName)
{
    const auto value = AssetCatalog::color(QString::fromLatin1(assetName));
    if (value)
        return *value;
    qCCritical(lcDesign, "colour token %s: the asset catalogue has no such colour", assetName);
    // Qt::transparent makes a valid QColor with alpha 0, so isValid() does not tell a missing
    // token from a found one; only the log line does.
    return QColor(Qt::transparent);
}

} // namespace

namespace Brand {

const QColor& primaryMain()
{
    // The static is set when control first passes here, not at program load, so the lookup waits
    // until the colour is wanted. Callers share this one object and may hold the reference until
    // static destruction at exit.
    static const QColor value = tokenColor("Primary_Main");
    return value;
}

const QColor& primaryLight()
{
    static const QColor value = tokenColor("Primary_Light");
    return value;
}

const QColor& primaryDark()
{
    static const QColor value = tokenColor("Primary_Dark");
    return value;
}

const QColor& primaryBase()
{
    static const QColor value = tokenColor("Primary_Base");
    return value;
}

const QColor& secondaryMain()
{
    static const QColor value = tokenColor("Secondary_Main");
    return value;
}

const QColor& secondaryLight()
{
    static const QColor value = tokenColor("Secondary_Light");
    return value;
}

const QColor& secondaryDark()
{
    static const QColor value = tokenColor("Secondary_Dark");
    return value;
}

const QColor& secondaryBase()
{
    static const QColor value = tokenColor("Secondary_Base");
    return value;
}

const QColor& tertiaryMain()
{
    static const QColor value = tokenColor("Tertiary_Main");
    return value;
}

const QColor& tertiaryLight()
{
    static const QColor value = tokenColor("Tertiary_Light");
    return value;
}

const QColor& tertiaryDark()
{
    static const QColor value = tokenColor("Tertiary_Dark");
    return value;
}

const QColor& tertiaryBase()
{
    static const QColor value = tokenColor("Tertiary_Base");
    return value;
}

} // namespace Brand

namespace Gray {

const QColor& gray05()
{
    // The asset name keeps two digits, so step 5 is looked up as "Gray_05", zero included.
    static const QColor value = tokenColor("Gray_05");
    return value;
}

const QColor& gray10()
{
    static const QColor value = tokenColor("Gray_10");
    return value;
}

const QColor& gray15()
{
    static const QColor value = tokenColor("Gray_15");
    return value;
}

const QColor& gray20()
{
    static const QColor value = tokenColor("Gray_20");
    return value;
}

const QColor& gray25()
{
    static const QColor value = tokenColor("Gray_25");
    return value;
}

const QColor& gray30()
{
    static const QColor value = tokenColor("Gray_30");
    return value;
}

const QColor& gray35()
{
    static const QColor value = tokenColor("Gray_35");
    return value;
}

const QColor& gray40()
{
    static const QColor value = tokenColor("Gray_40");
    return value;
}

const QColor& gray45()
{
    static const QColor value = tokenColor("Gray_45");
    return value;
}

const QColor& gray50()
{
    static const QColor value = tokenColor("Gray_50");
    return value;
}

const QColor& gray55()
{
    static const QColor value = tokenColor("Gray_55");
    return value;
}

const QColor& gray60()
{
    static const QColor value = tokenColor("Gray_60");
    return value;
}

const QColor& gray65()
{
    static const QColor value = tokenColor("Gray_65");
    return value;
}

const QColor& gray70()
{
    static const QColor value = tokenColor("Gray_70");
    return value;
}

const QColor& gray75()
{
    static const QColor value = tokenColor("Gray_75");
    return value;
}

const QColor& gray80()
{
    static const QColor value = tokenColor("Gray_80");
    return value;
}

const QColor& gray85()
{
    static const QColor value = tokenColor("Gray_85");
    return value;
}

const QColor& gray90()
{
    static const QColor value = tokenColor("Gray_90");
    return value;
}

const QColor& gray95()
{
    static const QColor value = tokenColor("Gray_95");
    return value;
}

} // namespace Gray

namespace Dim {

const QColor& dim10()
{
    // Tokens load independently: reading dim10 fetches nothing for dim20, so a missing asset is
    // noticed only when its own token is first read.
    static const QColor value = tokenColor("Dim_10");
    return value;
}

const QColor& dim20()
{
    static const QColor value = tokenColor("Dim_20");
    return value;
}

const QColor& dim30()
{
    static const QColor value = tokenColor("Dim_30");
    return value;
}

const QColor& dim40()
{
    static const QColor value = tokenColor("Dim_40");
    return value;
}

const QColor& dim50()
{
    static const QColor value = tokenColor("Dim_50");
    return value;
}

const QColor& dim60()
{
    static const QColor value = tokenColor("Dim_60");
    return value;
}

const QColor& dim70()
{
    static const QColor value = tokenColor("Dim_70");
    return value;
}

const QColor& dim80()
{
    static const QColor value = tokenColor("Dim_80");
    return value;
}

const QColor& dim90()
{
    static const QColor value = tokenColor("Dim_90");
    return value;
}

} // namespace Dim

namespace Other {

const QColor& error()
{
    static const QColor value = tokenColor("Error");
    return value;
}

const QColor& shadow()
{
    // If the lookup throws, the static stays unset and the next call tries again. The lookup must
    // not lead back into this same accessor, which would be undefined behaviour.
    static const QColor value = tokenColor("Shadow");
    return value;
}

} // namespace Other

} // namespace ravix::Color
