#pragma once

#include "Design/tokens/FontType.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace ravix {

// Registers the kit's font files (in the bundle folder "vantrel_Design.bundle" under the resource root) with
// Qt's font database for this process. Call on the main thread, before any text that uses them is made.
// Every outcome is printed, nothing is reported to the caller.
class FontLoader
{
public:
    static constexpr const char* bundleName = "vantrel_Design.bundle";

    // For each face in order: the first .ttf of the bundle (in file-name order) whose file name contains the
    // face's raw value, case-sensitive; a face without a file is skipped silently. An empty list does
    // nothing. A missing bundle folder is a packaging fault: the process stops with "unable to find bundle
    // named vantrel_Design".
    static void registerFonts(const std::vector<FontType>& faces);

    // Registers one file and prints "[Design] registered <file name>" or
    // "[Design] unable to register font: <reason>" (also for a file this process registered before).
    static void registerFont(const QString& filePath);

    // registerFont() for each file in order.
    static void registerFontFiles(const QStringList& filePaths);

    // The bundle folder, or nullopt when there is none.
    static std::optional<QString> bundleDirectory();

    // The .ttf files of the bundle in the order registerFonts() walks them.
    static QStringList bundleFontFiles(const QString& bundleDirectory);

    // Where the printed lines go; nullptr restores standard output. For tests.
    using Printer = std::function<void(const QString& line)>;
    static void setPrinter(Printer printer);
};

} // namespace ravix
