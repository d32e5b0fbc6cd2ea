#pragma once

#include <QColor>

// The colour tokens: each is the catalogue colour of its asset name, made on first read (once, thread-safe)
// and shared from then on. A name the catalogue lacks gives a transparent colour and one error line.
namespace ravix::Color {

namespace Brand {
const QColor& primaryMain();    // "Primary_Main"
const QColor& primaryLight();   // "Primary_Light"
const QColor& primaryDark();    // "Primary_Dark"
const QColor& primaryBase();    // "Primary_Base"
const QColor& secondaryMain();  // "Secondary_Main"
const QColor& secondaryLight(); // "Secondary_Light"
const QColor& secondaryDark();  // "Secondary_Dark"
const QColor& secondaryBase();  // "Secondary_Base"
const QColor& tertiaryMain();   // "Tertiary_Main"
const QColor& tertiaryLight();  // "Tertiary_Light"
const QColor& tertiaryDark();   // "Tertiary_Dark"
const QColor& tertiaryBase();   // "Tertiary_Base"
} // namespace Brand

namespace Gray {
const QColor& gray05(); // "Gray_05"
const QColor& gray10(); // "Gray_10"
const QColor& gray15(); // "Gray_15"
const QColor& gray20(); // "Gray_20"
const QColor& gray25(); // "Gray_25"
const QColor& gray30(); // "Gray_30"
const QColor& gray35(); // "Gray_35"
const QColor& gray40(); // "Gray_40"
const QColor& gray45(); // "Gray_45"
const QColor& gray50(); // "Gray_50"
const QColor& gray55(); // "Gray_55"
const QColor& gray60(); // "Gray_60"
const QColor& gray65(); // "Gray_65"
const QColor& gray70(); // "Gray_70"
const QColor& gray75(); // "Gray_75"
const QColor& gray80(); // "Gray_80"
const QColor& gray85(); // "Gray_85"
const QColor& gray90(); // "Gray_90"
const QColor& gray95(); // "Gray_95"
} // namespace Gray

namespace Dim {
const QColor& dim10(); // "Dim_10"
const QColor& dim20(); // "Dim_20"
const QColor& dim30(); // "Dim_30"
const QColor& dim40(); // "Dim_40"
const QColor& dim50(); // "Dim_50"
const QColor& dim60(); // "Dim_60"
const QColor& dim70(); // "Dim_70"
const QColor& dim80(); // "Dim_80"
const QColor& dim90(); // "Dim_90"
} // namespace Dim

namespace Other {
const QColor& error();  // "Error"
const QColor& shadow(); // "Shadow"
} // namespace Other

} // namespace ravix::Color
