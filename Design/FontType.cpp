/*
 * Maps each font face to its names and weight through one constant table, with one row per
 * enumerator in declaration order. Lookups by face index straight into the table, while the
 * reverse lookup by raw name scans it. Web names and Qt names are kept apart because the two sides
 * group faces into families differently. The table is fixed at compile time, so the functions can
 * be called in any order.
 */
#include "Design/FontType.h"

#include <QFont>

namespace ravix::FontTypes {

namespace {

// One face in the table. The text members point to string literals, which live as long as the
// program.
struct FaceRow
{
    // Not used by row(), which trusts the position; allCases() and fromRawValue() return it, so a
    // wrong value here would make them disagree with the lookups by face.
    FontType type;
    const char* rawValue;
    // Differs from `qtFamily` for NanumSquare only: on the web its extra bold, bold and light
    // faces are families of their own, while Qt sees one family with four weights.
    const char* webFamily;
    const char* qtFamily;
    int weight;
};

// clang-format off
constexpr std::array<FaceRow, count> faces{{
    {FontType::notoSansBold,         "NotoSansKR-Bold",      "Noto Sans KR",         "Noto Sans KR", QFont::Bold},
    {FontType::notoSansSemiBold,     "NotoSansKR-SemiBold",  "Noto Sans KR",         "Noto Sans KR", QFont::DemiBold},
    {FontType::notoSansMedium,       "NotoSansKR-Medium",    "Noto Sans KR",         "Noto Sans KR", QFont::Medium},
    {FontType::notoSansRegular,      "NotoSansKR-Regular",   "Noto Sans KR",         "Noto Sans KR", QFont::Normal},
    {FontType::pretendardBold,       "Pretendard-Bold",      "Pretendard",           "Pretendard",   QFont::Bold},
    {FontType::pretendardSemiBold,   "Pretendard-SemiBold",  "Pretendard",           "Pretendard",   QFont::DemiBold},
    {FontType::pretendardMedium,     "Pretendard-Medium",    "Pretendard",           "Pretendard",   QFont::Medium},
    {FontType::pretendardRegular,    "Pretendard-Regular",   "Pretendard",           "Pretendard",   QFont::Normal},
    {FontType::pretendardLight,      "Pretendard-Light",     "Pretendard",           "Pretendard",   QFont::Light},
    {FontType::suitExtraBold,        "SUIT-ExtraBold",       "SUIT",                 "SUIT",         QFont::ExtraBold},
    {FontType::suitBold,             "SUIT-Bold",            "SUIT",                 "SUIT",         QFont::Bold},
    {FontType::suitSemiBold,         "SUIT-SemiBold",        "SUIT",                 "SUIT",         QFont::DemiBold},
    {FontType::suitMedium,           "SUIT-Medium",          "SUIT",                 "SUIT",         QFont::Medium},
    {FontType::suitRegular,          "SUIT-Regular",         "SUIT",                 "SUIT",         QFont::Normal},
    {FontType::suiteBold,            "SUITE-Bold",           "SUITE",                "SUITE",        QFont::Bold},
    {FontType::suiteSemiBold,        "SUITE-SemiBold",       "SUITE",                "SUITE",        QFont::DemiBold},
    {FontType::suiteMedium,          "SUITE-Medium",         "SUITE",                "SUITE",        QFont::Medium},
    {FontType::suiteRegular,         "SUITE-Regular",        "SUITE",                "SUITE",        QFont::Normal},
    {FontType::nanumSquareExtraBold, "NanumSquareEB",        "NanumSquareExtraBold", "NanumSquare",  QFont::ExtraBold},
    {FontType::nanumSquareBold,      "NanumSquareB",         "NanumSquareBold",      "NanumSquare",  QFont::Bold},
    {FontType::nanumSquareRegular,   "NanumSquareR",         "NanumSquare",          "NanumSquare",  QFont::Normal},
    {FontType::nanumSquareLight,     "NanumSquareL",         "NanumSquareLight",     "NanumSquare",  QFont::Light},
}};
// clang-format on

const FaceRow& row(FontType type)
{
    // The enumerator's number is the index: pretendardBold is 4 and reads the fifth row. Rows must
    // therefore follow the enum's order, and `count` must grow with it. A forgotten last row still
    // compiles, leaving zeroed fields with null names, and the index itself is not checked.
    return faces[static_cast<std::size_t>(type)];
}

} // namespace

const std::array<FontType, count>& allCases()
{
    // Filled once, on the first call, in table order. The returned reference stays valid until the
    // program ends.
    static const std::array<FontType, count> cases = [] {
        std::array<FontType, count> result{};
        for (std::size_t i = 0; i < count; ++i)
            result[i] = faces[i].type;
        return result;
    }();
    return cases;
}

QString rawValue(FontType type)
{
    return QString::fromLatin1(row(type).rawValue);
}

// Compares whole strings, so "pretendard-bold" or a bare "Pretendard" finds nothing.
std::optional<FontType> fromRawValue(const QString& rawValue)
{
    for (const FaceRow& face : faces) {
        if (rawValue == QLatin1String(face.rawValue))
            return face.type;
    }
    return std::nullopt;
}

QString webFontFamily(FontType type)
{
    return QString::fromLatin1(row(type).webFamily);
}

// Chooses by web family, so all weights of a family get the same fragment. Whole names are
// compared, which keeps SUIT and SUITE apart.
QString webFontLink(FontType type)
{
    const QString family = webFontFamily(type);
    if (family == QLatin1String("Noto Sans KR"))
        return QStringLiteral(
                R"(<link rel="preconnect" href="https://fonts.googleapis.com">)"
                R"(<link rel="preconnect" href="https://fonts.gstatic.com" crossorigin>)"
                R"(<link href="https://fonts.googleapis.com/css2?family=Noto+Sans+KR:wght@100..900&display=swap" rel="stylesheet">)");
    if (family == QLatin1String("Pretendard"))
        return QStringLiteral(
                R"(<link rel="stylesheet" as="style" crossorigin href="https://cdn.jsdelivr.net/gh/orioncactus/pretendard@v1.3.9/dist/web/static/pretendard.min.css">)");
    if (family == QLatin1String("SUIT"))
        return QStringLiteral(
                R"(<link href="https://cdn.jsdelivr.net/gh/sunn-us/SUIT/fonts/static/woff2/SUIT.css" rel="stylesheet">)");
    if (family == QLatin1String("SUITE"))
        return QStringLiteral(
                R"(<link href="https://cdn.jsdelivr.net/gh/sunn-us/SUITE/fonts/static/woff2/SUITE.css" rel="stylesheet">)");
    // Reached by NanumSquare, whose four faces have four web family names: "NanumSquareBold"
    // matches no test above. A new family needs its own branch, or it would get this stylesheet.
    return QStringLiteral(
            R"(<link href="https://hangeul.pstatic.net/hangeul_static/css/nanum-square.css" rel="stylesheet">)");
}

// Needs qtWeight() beside it, since the family alone does not single out a face: all four
// NanumSquare faces return "NanumSquare".
QString qtFamily(FontType type)
{
    return QString::fromLatin1(row(type).qtFamily);
}

int qtWeight(FontType type)
{
    return row(type).weight;
}

} // namespace ravix::FontTypes
