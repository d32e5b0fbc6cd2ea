#pragma once

#include <QString>

#include <array>
#include <optional>

namespace ravix {

// The kit's 22 font faces, by PostScript name (the raw value), in declaration order.
enum class FontType {
    notoSansBold,
    notoSansSemiBold,
    notoSansMedium,
    notoSansRegular,
    pretendardBold,
    pretendardSemiBold,
    pretendardMedium,
    pretendardRegular,
    pretendardLight,
    suitExtraBold,
    suitBold,
    suitSemiBold,
    suitMedium,
    suitRegular,
    suiteBold,
    suiteSemiBold,
    suiteMedium,
    suiteRegular,
    nanumSquareExtraBold,
    nanumSquareBold,
    nanumSquareRegular,
    nanumSquareLight,
};

namespace FontTypes {

inline constexpr std::size_t count = 22;

const std::array<FontType, count>& allCases();

// The PostScript name: "Pretendard-Medium", "NanumSquareEB".
QString rawValue(FontType type);

// Exact, case-sensitive match of the whole string; nullopt for anything else.
std::optional<FontType> fromRawValue(const QString& rawValue);

// The CSS font-family name: "Noto Sans KR", "NanumSquareExtraBold".
QString webFontFamily(FontType type);

// Where browser-engine pages of the kit get their fonts: the kit's own scheme and host.
inline constexpr const char* fontScheme = "ravix-kit";
inline constexpr const char* fontSchemeHost = "ravix-kit://app";

// An HTML fragment of <link> elements that loads the face's family from the kit's font scheme; the same
// for all faces of a family (the NanumSquare names share one sheet).
QString webFontLink(FontType type);

// The file name of that family's style sheet: "pretendard.css".
QString webFontStylesheet(FontType type);

// How Qt finds the face once its file is registered: family name and weight (QFont::Weight values).
QString qtFamily(FontType type);
int qtWeight(FontType type);

} // namespace FontTypes
} // namespace ravix
