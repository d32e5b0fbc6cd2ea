/*
 * Checks how font names become faces, what values the tokens carry, and how faces are registered
 * from a bundle folder. The plain tests read the tables and FontData without files. The fixture
 * tests copy files into a temporary bundle, point ResourceLocator at it, call
 * FontLoader::registerFonts and compare the lines it prints. Qt keeps application fonts for the
 * whole process and the teardown takes none out, so the fixture tests ask for different faces and
 * do not depend on each other's order.
 */
#include "Design/tokens/FontData.h"
#include "Design/tokens/FontLoader.h"
#include "Design/tokens/FontTokens.h"
#include "Design/assets/ResourceLocator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ravix::test {
namespace {

// The bundle the build made beside the executables; the registration tests copy from it.
QString builtBundle()
{
    // This goes through ResourceLocator, so it names the built bundle only while no override is
    // set. Tests therefore call addFont before useBundle.
    return ResourceLocator::path(QString::fromLatin1(FontLoader::bundleName));
}

bool hasBuiltFont(const QString& file)
{
    return QFile::exists(QDir(builtBundle()).absoluteFilePath(file));
}

// A resource root whose bundle folder holds the named files: copies of built fonts, or text that is no font.
class BundleFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works on a folder
        // that was not made.
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkpath(FontLoader::bundleName));
        FontLoader::setPrinter([this](const QString& line) { printed << line; });
    }

    void TearDown() override
    {
        // The printer holds a pointer to this fixture and the override names a folder that is
        // deleted with it, so both must be cleared before the fixture goes.
        FontLoader::setPrinter(nullptr);
        ResourceLocator::setOverride({});
    }

    void addFont(const QString& name, const QString& copiedFrom)
    {
        // The two names may differ, which lets a test put a real font under a misleading file
        // name. QFile::copy does not overwrite, so each name can be added once. A failed ASSERT
        // leaves only this helper, and the test body goes on.
        ASSERT_TRUE(QFile::copy(QDir(builtBundle()).absoluteFilePath(copiedFrom), bundlePath(name)));
    }

    void addNonFont(const QString& name)
    {
        QFile file(bundlePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a font");
    }

    void useBundle() { ResourceLocator::setOverride(root.path()); }

    QString bundlePath(const QString& name) const
    {
        return QDir(root.path())
                .absoluteFilePath(QStringLiteral("%1/%2").arg(QLatin1String(FontLoader::bundleName), name));
    }

    QTemporaryDir root;
    // Gathers the lines of all registerFonts calls in one test, in the order they were printed.
    QStringList printed;
};

} // namespace

TEST(FontType, CasesAndRawValues)
{
    const auto& cases = FontTypes::allCases();
    ASSERT_EQ(cases.size(), 22u);
    EXPECT_EQ(cases.front(), FontType::notoSansBold);
    EXPECT_EQ(cases.back(), FontType::nanumSquareLight);
    EXPECT_EQ(FontTypes::rawValue(FontType::nanumSquareExtraBold), "NanumSquareEB");
    // Raw values are matched exactly. "NanumSquareExtraBold" is this face's web family, not its
    // raw value, and a lower-case spelling finds nothing either.
    EXPECT_EQ(FontTypes::fromRawValue("NanumSquareEB"), FontType::nanumSquareExtraBold);
    EXPECT_EQ(FontTypes::fromRawValue("NanumSquareExtraBold"), std::nullopt);
    EXPECT_EQ(FontTypes::fromRawValue("pretendard-medium"), std::nullopt);
    EXPECT_EQ(FontTypes::webFontFamily(FontType::nanumSquareRegular), "NanumSquare");
    EXPECT_EQ(FontTypes::webFontFamily(FontType::nanumSquareExtraBold), "NanumSquareExtraBold");
    // The weights of a family share one style sheet.
    EXPECT_EQ(FontTypes::webFontLink(FontType::pretendardBold),
            FontTypes::webFontLink(FontType::pretendardLight));
    // The round trip also shows that raw values are unique: if two cases shared one, one of them
    // would come back as the other.
    for (const FontType type : cases)
        EXPECT_EQ(FontTypes::fromRawValue(FontTypes::rawValue(type)), type)
                << FontTypes::rawValue(type).toStdString();
}

TEST(FontData, DerivesTheFaceAndKeepsTheName)
{
    struct Case
    {
        const char* name;
        FontType expected;
    };
    // A name that matches no raw value gives Noto Sans Regular, whatever weight it ends in:
    // "Helvetica-Bold" does not become a bold face. The name itself is kept as it was given.
    for (const Case& c : {Case{"Pretendard-Medium", FontType::pretendardMedium},
                 Case{"pretendard-medium", FontType::notoSansRegular},
                 Case{"Helvetica-Bold", FontType::notoSansRegular},
                 Case{"NanumSquareR", FontType::nanumSquareRegular}}) {
        const FontData data(c.name, 12, 18, -0.24);
        EXPECT_EQ(data.fontType, c.expected) << c.name;
        EXPECT_EQ(data.fontName, c.name);
    }
}

TEST(FontData, MissingFaceHasItsSizeAsNaturalLineHeight)
{
    const FontData missing("NoSuchFace-Regular", 17, 30, 0);
    EXPECT_FALSE(missing.isAvailable());
    EXPECT_DOUBLE_EQ(missing.naturalLineHeight(), 17);
    EXPECT_DOUBLE_EQ(missing.lineHeight - missing.naturalLineHeight(), 13); // the line gap styling adds
}

TEST(FontTokens, EightPretendardStyles)
{
    struct Row
    {
        // A reference, so that each row reads the shared token itself.
        const FontData& token;
        const char* name;
        qreal size, lineHeight, kerning;
        FontType type;
    };
    // clang-format off
    const Row rows[] = {
        {FontTokens::regular12(),  "Pretendard-Regular",  12, 18, -0.24, FontType::pretendardRegular},
        {FontTokens::regular13(),  "Pretendard-Regular",  13, 22, -0.26, FontType::pretendardRegular},
        {FontTokens::regular14(),  "Pretendard-Regular",  14, 22, -0.28, FontType::pretendardRegular},
        {FontTokens::medium12(),   "Pretendard-Medium",   12, 18, -0.24, FontType::pretendardMedium},
        {FontTokens::semiBold12(), "Pretendard-SemiBold", 12, 18, -0.24, FontType::pretendardSemiBold},
        {FontTokens::semiBold13(), "Pretendard-SemiBold", 13, 22, -0.26, FontType::pretendardSemiBold},
        {FontTokens::semiBold14(), "Pretendard-SemiBold", 14, 22, -0.28, FontType::pretendardSemiBold},
        {FontTokens::semiBold16(), "Pretendard-SemiBold", 16, 26, -0.32, FontType::pretendardSemiBold},
    };
    // clang-format on
    for (const Row& row : rows) {
        EXPECT_EQ(row.token.fontName, row.name);
        EXPECT_EQ(row.token.size, row.size);
        EXPECT_EQ(row.token.lineHeight, row.lineHeight);
        // Each kerning here is -2 % of the size, so 16 gives -0.32. The comparison allows for
        // rounding, as such a product need not equal the literal bit for bit.
        EXPECT_DOUBLE_EQ(row.token.kerning, row.kerning);
        EXPECT_EQ(row.token.fontType, row.type);
    }
    EXPECT_EQ(&FontTokens::medium12(), &FontTokens::medium12()); // made once, then shared
}

TEST_F(BundleFixture, RegistersTheFirstFileWhoseNameContainsTheFace)
{
    if (!hasBuiltFont("Pretendard-Bold.ttf") || !hasBuiltFont("SUIT-Bold.ttf"))
        GTEST_SKIP() << "font files missing: run scripts/setup.d/fonts.sh";
    // "Pretendard-SemiBold.ttf" does not contain "Pretendard-Bold", so it is a near miss that must
    // not be taken.
    addFont("Pretendard-SemiBold.ttf", "Pretendard-SemiBold.ttf");
    addFont("Pretendard-Bold.ttf", "Pretendard-Bold.ttf");
    addFont("SUITE-Bold.ttf", "SUIT-Bold.ttf"); // named like the other family: must not answer to SUIT-Bold
    addFont("Pretendard-Regular.ttf", "Pretendard-Regular.ttf");
    addFont("Pretendard-Regular2.ttf", "Pretendard-Regular.ttf");
    useBundle();

    FontLoader::registerFonts({FontType::pretendardBold, FontType::suitBold, FontType::pretendardRegular});

    // Three faces are asked for and two lines come out. "SUITE-Bold.ttf" does not contain
    // "SUIT-Bold", so that face has no file and prints nothing. Regular has two matching files,
    // and only the first is registered.
    EXPECT_EQ(printed,
            (QStringList{"[Design] registered Pretendard-Bold.ttf",
                    "[Design] registered Pretendard-Regular.ttf"}));
    const FontData bold("Pretendard-Bold", 14, 22, 0);
    EXPECT_TRUE(bold.isAvailable());
    const QFontMetricsF metrics(bold.font());
    EXPECT_DOUBLE_EQ(bold.naturalLineHeight(), metrics.ascent() + metrics.descent() + metrics.leading());
}

TEST_F(BundleFixture, SecondRegistrationAndBadFilesArePrintedAsFailures)
{
    if (!hasBuiltFont("SUIT-Medium.ttf"))
        GTEST_SKIP() << "font files missing: run scripts/setup.d/fonts.sh";
    addFont("SUIT-Medium.ttf", "SUIT-Medium.ttf");
    addNonFont("SUIT-Regular.ttf");
    useBundle();

    FontLoader::registerFonts({FontType::suitMedium, FontType::suitRegular});
    FontLoader::registerFonts({FontType::suitMedium});
    FontLoader::registerFonts({});

    // The calls ask for two faces, then one, then none, which makes 2 + 1 + 0 = 3 lines. This is
    // an ASSERT because the checks below index the list.
    ASSERT_EQ(printed.size(), 3);
    EXPECT_EQ(printed[0], "[Design] registered SUIT-Medium.ttf");
    EXPECT_TRUE(printed[1].startsWith("[Design] unable to register font: ")) << printed[1].toStdString();
    EXPECT_TRUE(printed[1].contains("SUIT-Regular.ttf"));
    EXPECT_TRUE(printed[2].startsWith("[Design] unable to register font: ")) << printed[2].toStdString();
    EXPECT_TRUE(printed[2].contains("already registered"));
}

TEST_F(BundleFixture, MissingFilesAreSkippedSilently)
{
    // The bundle folder exists but is empty. That is not an error, whereas a bundle that is itself
    // missing ends the process.
    useBundle();
    FontLoader::registerFonts({FontType::notoSansBold, FontType::suiteRegular});
    EXPECT_TRUE(printed.isEmpty());
}

TEST(FontLoaderDeathTest, MissingBundleStopsTheProcess)
{
    // This style starts the test program anew for the dying statement instead of only forking,
    // which matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The dying process runs this test again from its start: what it made is never removed. Below a file
    // no folder can be, and nothing is made.
    const QString nowhere = QCoreApplication::applicationFilePath() + QStringLiteral("/no-bundle");
    // The statement runs in the dying process alone, so the override set in it never reaches this
    // one and needs no reset.
    EXPECT_DEATH(
            {
                ResourceLocator::setOverride(nowhere);
                FontLoader::registerFonts({FontType::pretendardBold});
            },
            "unable to find bundle named vantrel_Design");
}

} // namespace ravix::test
