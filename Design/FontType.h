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

// An HTML fragment of <link> elements that loads the face's family; the same for all faces of a family.
QString webFontLink(FontType type);

// How Qt finds the face once its file is registered: family name and weight (QFont::Weight values).
QString qtFamily(FontType type);
int qtWeight(FontType type);

} // namespace FontTypes
} // namespace ravix
