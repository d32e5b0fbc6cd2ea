/*
 * Answers questions about a face from one constant table: its PostScript name, its CSS family, and
 * the family and weight Qt knows it by. The enum value is the row index, so lookups by type need
 * no search, while fromRawValue() scans the names. The web functions build on the CSS family: it
 * selects the style sheet, and both together shape the link fragment.
 */
#include "Design/tokens/FontType.h"

#include <QFont>

namespace ravix::FontTypes {

namespace {

// One table row. The CSS and Qt families differ for NanumSquare alone: on the web each weight has
// a family name of its own, such as "NanumSquareBold", while Qt uses "NanumSquare" plus a weight.
struct FaceRow
{
    FontType type;
    // ASCII literals with static lifetime; the getters turn them into a QString on each call.
    const char* rawValue;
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
    // Unchecked index: the rows must stand in the order of the enum, and a value cast from outside
    // 0 to 21 would read past the table. pretendardMedium, for instance, is 6 and takes the
    // seventh row.
    return faces[static_cast<std::size_t>(type)];
}

} // namespace

const std::array<FontType, count>& allCases()
{
    // Filled once from the table, thread-safely, so its order is the order of the rows.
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

std::optional<FontType> fromRawValue(const QString& rawValue)
{
    for (const FaceRow& face : faces) {
        // rawValue here is the parameter, which hides the function of the same name.
        if (rawValue == QLatin1String(face.rawValue))
            return face.type;
    }
    return std::nullopt;
}

QString webFontFamily(FontType type)
{
    return QString::fromLatin1(row(type).webFamily);
}

QString webFontStylesheet(FontType type)
{
    const QString family = webFontFamily(type);
    if (family == QLatin1String("Noto Sans KR"))
        return QStringLiteral("noto-sans-kr.css");
    if (family == QLatin1String("Pretendard"))
        return QStringLiteral("pretendard.css");
    if (family == QLatin1String("SUIT"))
        return QStringLiteral("suit.css");
    if (family == QLatin1String("SUITE"))
        return QStringLiteral("suite.css");
    // What remains are the NanumSquare families, four CSS names on one sheet. A new family needs
    // its own test above, or it lands here.
    return QStringLiteral("nanum-square.css");
}

QString webFontLink(FontType type)
{
    // The kit serves its own font files to browser-engine pages: no page reaches a remote font service.
    const QString host = QString::fromLatin1(fontSchemeHost);
    const QString sheet = host + QStringLiteral("/fonts/") + webFontStylesheet(type);
    const QString family = webFontFamily(type);
    // Passing both texts to one arg() call replaces %1 and %2 in a single pass; %1 stands twice
    // and gets the host both times.
    if (family == QLatin1String("Noto Sans KR"))
        return QStringLiteral("<link rel=\"preconnect\" href=\"%1\">\n"
                              "    <link rel=\"preconnect\" href=\"%1\" crossorigin>\n"
                              "    <link href=\"%2\" rel=\"stylesheet\">")
                .arg(host, sheet);
    if (family == QLatin1String("Pretendard"))
        return QStringLiteral("<link rel=\"stylesheet\" as=\"style\" crossorigin href=\"%1\" />").arg(sheet);
    return QStringLiteral("<link href=\"%1\" rel=\"stylesheet\">").arg(sheet);
}

QString qtFamily(FontType type)
{
    return QString::fromLatin1(row(type).qtFamily);
}

int qtWeight(FontType type)
{
    // qtFamily() returns the same name for SUIT Medium and SUIT Bold, so only this number tells
    // them apart.
    return row(type).weight;
}

} // namespace ravix::FontTypes
