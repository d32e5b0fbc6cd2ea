/*
 * Builds the shared font records behind the text styles; each getter keeps its own function-local
 * static, so the returned reference stays valid until the process destroys its statics.
 */
#include "Design/tokens/FontTokens.h"

namespace ravix {

namespace {

// Spelled exactly as the raw values of FontType: the FontData constructor looks the face up by
// this name, and a misspelt one would fall back to notoSansRegular.
const QString regular = QStringLiteral("Pretendard-Regular");
const QString medium = QStringLiteral("Pretendard-Medium");
const QString semiBold = QStringLiteral("Pretendard-SemiBold");

} // namespace

// clang-format off
const FontData& FontTokens::regular12()  { static const FontData value(regular, 12, 18, -0.24); return value; }
const FontData& FontTokens::regular13()  { static const FontData value(regular, 13, 22, -0.26); return value; }
const FontData& FontTokens::regular14()  { static const FontData value(regular, 14, 22, -0.28); return value; }
const FontData& FontTokens::medium12()   { static const FontData value(medium, 12, 18, -0.24); return value; }
const FontData& FontTokens::semiBold12() { static const FontData value(semiBold, 12, 18, -0.24); return value; }
const FontData& FontTokens::semiBold13() { static const FontData value(semiBold, 13, 22, -0.26); return value; }
const FontData& FontTokens::semiBold14() { static const FontData value(semiBold, 14, 22, -0.28); return value; }
const FontData& FontTokens::semiBold16() { static const FontData value(semiBold, 16, 26, -0.32); return value; }
// clang-format on

} // namespace ravix
