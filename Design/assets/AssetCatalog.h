#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace ravix {

// The asset catalogue beside the executable: named colours (Assets/Colors.json, name → "#RRGGBB" or
// "#AARRGGBB") and named images (Assets/Images/<name>.svg, or .gif for the "Loading" animation).
class AssetCatalog
{
public:
    static constexpr const char* folderName = "Assets";

    // The catalogue's names, in catalogue order: 42 colours and 43 images.
    static const QStringList& colorNames();
    static const QStringList& imageNames();

    static std::optional<QColor> color(const QString& name);
    static std::optional<QString> imagePath(const QString& name);
    static QUrl imageUrl(const QString& name); // empty when the catalogue has no such image

    // A missing asset is a fault of the built application: these stop the process with
    // "Unable to load color asset named <name>." / "Unable to load image asset named <name>.".
    static QColor requireColor(const QString& name);
    static QString requireImagePath(const QString& name);

    static void reload(); // forget the cached colour table (tests that change the resource root)
};

} // namespace ravix
