#include <QDataStream>
#include <QImage>
#include <QLinearGradient>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>

#include <gtest/gtest.h>

#include "Design/text/bounds/HtmlBodyBounds.h"
#include "Design/text/bounds/TextStructureStream.h"

#include <functional>
#include <memory>
#include <vector>

// The bounds of a notice body on the structure Qt's own parser makes of it: each body is parsed by Qt
// here (small bodies: the parse is cheap), walked and built within the bounds.

namespace ravix::test {
namespace {

struct Bounded
{
    std::unique_ptr<QTextDocument> document = std::make_unique<QTextDocument>();
    bool isCut = false;
    QHash<QString, QList<int>> images;
};

Bounded bound(const QString& html)
{
    QTextDocument parsed;
    parsed.setHtml(html);
    Bounded result;
    BoundedDocumentBuilder builder(*result.document);
    walkTextDocument(parsed, builder);
    result.isCut = builder.isCut();
    result.images = builder.images();
    return result;
}

// Every table of the document with how many tables hold it (1: in the root frame).
std::vector<std::pair<QTextTable*, int>> tables(const QTextDocument& document)
{
    std::vector<std::pair<QTextTable*, int>> found;
    std::vector<std::pair<QTextFrame*, int>> pending{{document.rootFrame(), 0}};
    while (!pending.empty()) {
        const auto [frame, depth] = pending.back();
        pending.pop_back();
        for (QTextFrame* child : frame->childFrames()) {
            auto* table = qobject_cast<QTextTable*>(child);
            if (table)
                found.emplace_back(table, depth + 1);
            pending.emplace_back(child, table ? depth + 1 : depth);
        }
    }
    return found;
}

int deepestTable(const Bounded& b)
{
    int deepest = 0;
    for (const auto& [table, depth] : tables(*b.document))
        deepest = std::max(deepest, depth);
    return deepest;
}

QTextTable* firstTable(const Bounded& b)
{
    const auto all = tables(*b.document);
    return all.empty() ? nullptr : all.front().first;
}

// The character format of the text "x".
QTextCharFormat formatOfX(const Bounded& b)
{
    for (QTextBlock block = b.document->begin(); block.isValid(); block = block.next())
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().text().contains(u'x'))
                return it.fragment().charFormat();
    return {};
}

QTextBlockFormat blockOfX(const Bounded& b)
{
    for (QTextBlock block = b.document->begin(); block.isValid(); block = block.next())
        if (block.text().contains(u'x'))
            return block.blockFormat();
    return {};
}

QTextImageFormat firstImage(const Bounded& b)
{
    for (QTextBlock block = b.document->begin(); block.isValid(); block = block.next())
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                return it.fragment().charFormat().toImageFormat();
    return {};
}

// How many formats of the document name a background image.
int backgroundImages(const Bounded& b)
{
    int count = 0;
    for (const QTextFormat& format : b.document->allFormats())
        count += format.hasProperty(QTextFormat::BackgroundImageUrl) ? 1 : 0;
    return count;
}

qreal cellPadding(const Bounded& b)
{
    return firstTable(b) ? firstTable(b)->format().cellPadding() : -1;
}

QString repeated(const char* unit, int times)
{
    return QString::fromLatin1(unit).repeated(times);
}

QString images(int count)
{
    QString html;
    for (int i = 0; i < count; ++i)
        html += QStringLiteral("<img src=\"https://images.example/%1.png\">").arg(i);
    return html;
}

// A table of `rows` × `columns` cells.
QString grid(int rows, int columns)
{
    return "<table>" + ("<tr>" + repeated("<td>x</td>", columns) + "</tr>").repeated(rows) + "</table>";
}

struct BoundsCase
{
    const char* name;
    QString html;
    std::function<double(const Bounded&)> measure;
    double expected;
    bool isCut;
};

void PrintTo(const BoundsCase& c, std::ostream* os)
{
    *os << c.name;
}

class HtmlBodyBoundsTest : public testing::TestWithParam<BoundsCase>
{
};

TEST_P(HtmlBodyBoundsTest, HoldsTheBoundOnQtsStructure)
{
    const Bounded b = bound(GetParam().html);
    EXPECT_DOUBLE_EQ(GetParam().measure(b), GetParam().expected);
    EXPECT_EQ(b.isCut, GetParam().isCut);
}

const auto tableCount = [](const Bounded& b) { return double(tables(*b.document).size()); };

// clang-format off
INSTANTIATE_TEST_SUITE_P(Bodies, HtmlBodyBoundsTest, testing::Values(
    // Numbers in attributes and styles: a sane value stays, a huge one comes down to its bound.
    BoundsCase{"CellPaddingSane",      "<table cellpadding=4><tr><td>x</td></tr></table>", cellPadding, 4, false},
    BoundsCase{"CellPaddingHuge",      "<table cellpadding=100000000><tr><td>x</td></tr></table>", cellPadding, 100, false},
    BoundsCase{"CellSpacingHuge",      "<table cellspacing=100000000><tr><td>x</td></tr></table>",
        [](const Bounded& b) { return firstTable(b)->format().cellSpacing(); }, 50, false},
    BoundsCase{"BorderHuge",           "<table border=100000><tr><td>x</td></tr></table>",
        [](const Bounded& b) { return firstTable(b)->format().border(); }, 20, false},
    BoundsCase{"TableWidthHuge",       "<table width=100000><tr><td>x</td></tr></table>",
        [](const Bounded& b) { return firstTable(b)->format().width().rawValue(); }, 4096, false},
    BoundsCase{"TableWidthPercent",    "<table width=500%><tr><td>x</td></tr></table>",
        [](const Bounded& b) { return firstTable(b)->format().width().rawValue(); }, 100, false},
    BoundsCase{"ColumnWidthHuge",      "<table><tr><td width=100000>x</td></tr></table>",
        [](const Bounded& b) { return firstTable(b)->format().columnWidthConstraints().value(0).rawValue(); }, 4096, false},
    BoundsCase{"CellStylePaddingHuge", "<table><tr><td style=\"padding: 100000px\">x</td></tr></table>",
        [](const Bounded& b) { return firstTable(b)->cellAt(0, 0).format().toTableCellFormat().topPadding(); }, 100, false},
    BoundsCase{"ImageWidthHuge",       "<img src=\"https://images.example/a.png\" width=100000 height=5>",
        [](const Bounded& b) { return firstImage(b).width(); }, 1024, false},
    BoundsCase{"ImageHeightHuge",      "<img src=\"https://images.example/a.png\" width=5 height=100000>",
        [](const Bounded& b) { return firstImage(b).height(); }, 1024, false},
    BoundsCase{"FontPixelSizeHuge",    "<span style=\"font-size: 100000px\">x</span>",
        [](const Bounded& b) { return formatOfX(b).intProperty(QTextFormat::FontPixelSize); }, 96, false},
    BoundsCase{"FontPointSizeHuge",    "<span style=\"font-size: 100000pt\">x</span>",
        [](const Bounded& b) { return formatOfX(b).fontPointSize(); }, 96, false},
    // Fonts on the kit's short scale: a body of a thousand sizes asks for a few fonts.
    BoundsCase{"FontPointSizeOnTheScale", "<span style=\"font-size: 10.6pt\">x</span>",
        [](const Bounded& b) { return formatOfX(b).fontPointSize(); }, 11, false},
    BoundsCase{"FontPixelSizeOnTheScale", "<span style=\"font-size: 27px\">x</span>",
        [](const Bounded& b) { return formatOfX(b).intProperty(QTextFormat::FontPixelSize); }, 28, false},
    BoundsCase{"FontPointSizeTiny",    "<span style=\"font-size: 0.5pt\">x</span>",
        [](const Bounded& b) { return formatOfX(b).fontPointSize(); }, 8, false},
    BoundsCase{"FontWeightInHundreds", "<span style=\"font-weight: 651\">x</span>",
        [](const Bounded& b) { return formatOfX(b).fontWeight(); }, 700, false},
    BoundsCase{"FontTagLargest",       "<font size=7>x</font>",
        [](const Bounded& b) { return formatOfX(b).intProperty(QTextFormat::FontSizeAdjustment); }, 4, false},
    BoundsCase{"LetterSpacingHuge",    "<span style=\"letter-spacing: 100000px\">x</span>",
        [](const Bounded& b) { return formatOfX(b).fontLetterSpacing(); }, 50, false},
    BoundsCase{"WordSpacingHuge",      "<span style=\"word-spacing: 100000px\">x</span>",
        [](const Bounded& b) { return formatOfX(b).fontWordSpacing(); }, 50, false},
    BoundsCase{"LineHeightPercentHuge", "<p style=\"line-height: 100000%\">x</p>",
        [](const Bounded& b) { return blockOfX(b).lineHeight(); }, 400, false},
    BoundsCase{"LineHeightPixelsHuge", "<p style=\"line-height: 100000px\">x</p>",
        [](const Bounded& b) { return blockOfX(b).lineHeight(); }, 200, false},
    BoundsCase{"MarginHuge",           "<p style=\"margin-left: 100000px\">x</p>",
        [](const Bounded& b) { return blockOfX(b).leftMargin(); }, 200, false},
    BoundsCase{"TextIndentHuge",       "<p style=\"text-indent: 100000px\">x</p>",
        [](const Bounded& b) { return blockOfX(b).textIndent(); }, 200, false},
    BoundsCase{"ListIndentDeep",       repeated("<ul>", 30) + "<li>x</li>",
        [](const Bounded& b) { return b.document->lastBlock().textList()->format().indent(); }, 8, false},
    BoundsCase{"BackgroundImagesGo",   "<table background=\"https://images.example/bg.png\"><tr>"
                                       "<td style=\"background-image: url(https://images.example/c.png)\">x</td></tr></table>",
        backgroundImages, 0, false},
    // Spans: within the table they stay; a span past the columns bound flattens the table.
    BoundsCase{"ColspanWithinTable",   "<table><tr><td colspan=2>x</td></tr><tr><td>a</td><td>b</td></tr></table>",
        [](const Bounded& b) { return firstTable(b)->cellAt(0, 0).columnSpan(); }, 2, false},
    BoundsCase{"RowspanPastTheRows",   "<table><tr><td rowspan=60000>x</td></tr></table>",
        [](const Bounded& b) { return firstTable(b)->cellAt(0, 0).rowSpan(); }, 1, false},
    BoundsCase{"ColspanPastTheColumns", "<table><tr><td colspan=100>x</td><td>y</td></tr></table>", tableCount, 0, true},
    // Nesting as Qt's parser reads it: tags with a space after '<', a quote inside an unquoted value and
    // an element Qt does not know all nest the tables inside them.
    BoundsCase{"NestedTables",         repeated("<table><tr><td>", 5) + "x", deepestTable, 3, true},
    BoundsCase{"SpaceAfterLessThan",   repeated("< table>< tr>< td>", 25) + "x", deepestTable, 3, true},
    BoundsCase{"QuoteInUnquotedValue", "<p title=a\"b>" + repeated("<table><tr><td>", 25) + "x", deepestTable, 3, true},
    BoundsCase{"TextareaAroundTables", "<textarea>" + repeated("<table><tr><td>", 25) + "x</textarea>", deepestTable, 3, true},
    // Counts.
    BoundsCase{"RowsPastTheBound",     "<table>" + repeated("<tr><td>x</td></tr>", 501) + "</table>", tableCount, 0, true},
    BoundsCase{"CellsPastTheBound",    grid(20, 20).repeated(3),
        tableCount, 2, true},
    BoundsCase{"BlocksPastTheBound",   repeated("<p>x</p>", 1100),
        [](const Bounded& b) { return b.document->blockCount(); }, 1000, true},
    BoundsCase{"ImagesPastTheBound",   images(60),
        [](const Bounded& b) { return b.images.size(); }, 50, true},
    BoundsCase{"OnlyHttpsImages",      "<img src=\"file:///etc/hostname\"><img src=\"http://images.example/a.png\">"
                                       "<img src=\"a.png\"><img src=\"https://images.example/b.png\">",
        [](const Bounded& b) { return b.images.size(); }, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// What an ordinary notice uses is kept as Qt parsed it.
TEST(HtmlBodyBoundsBodyTest, AnOrdinaryBodyIsKeptWhole)
{
    const QString html =
            "<p>Hello <b>bold</b> and <i>italic</i>, <a href=\"https://ravix.example/more\">more</a>.</p>"
            "<table border=1 cellpadding=3><tr><th>Day</th><th>Time</th></tr>"
            "<tr><td>Mon</td><td>02:00</td></tr></table>"
            "<ul><li>one</li><li>two</li></ul>"
            "<p><img src=\"https://images.example/logo.png\" width=20 height=10></p>";
    QTextDocument parsed;
    parsed.setHtml(html);
    const Bounded b = bound(html);
    EXPECT_FALSE(b.isCut);
    EXPECT_EQ(b.document->toPlainText(), parsed.toPlainText());
    ASSERT_EQ(tables(*b.document).size(), 1u);
    QTextTable* table = firstTable(b);
    EXPECT_EQ(table->rows(), 2);
    EXPECT_EQ(table->columns(), 2);
    EXPECT_EQ(table->format().border(), 1);
    EXPECT_EQ(table->format().cellPadding(), 3);
    EXPECT_EQ(table->cellAt(1, 1).firstCursorPosition().block().text(), "02:00");
    QTextBlock item = b.document->findBlock(b.document->toPlainText().indexOf("one"));
    ASSERT_NE(item.textList(), nullptr);
    EXPECT_EQ(item.textList()->count(), 2);
    EXPECT_EQ(b.images.value("https://images.example/logo.png").size(), 1);
    EXPECT_EQ(firstImage(b).width(), 20);
    bool bold = false;
    bool link = false;
    for (QTextBlock block = b.document->begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            bold |= it.fragment().text() == "bold" && format.fontWeight() == QFont::Bold;
            link |= it.fragment().text() == "more" && format.anchorHref() == "https://ravix.example/more";
        }
    }
    EXPECT_TRUE(bold);
    EXPECT_TRUE(link);
}

// Named families give way to the view's own, but for fixed-pitch text, which keeps a fixed-pitch face.
TEST(HtmlBodyBoundsBodyTest, FontFamiliesAreTheViewsOrFixedPitch)
{
    struct Row
    {
        const char* html;
        QStringList families;
    };
    const Row rows[] = {
            {"<span style=\"font-family: 'Malgun Gothic', '맑은 고딕'\">x</span>", {}},
            {"<font face=\"Nf1799\">x</font>", {}},
            {"<span style=\"font-family: 'Courier New', monospace\">x</span>", {"monospace"}},
            {"<span style=\"font-family: D2Coding\">x</span>", {"monospace"}},
            {"<code>x</code>", {"monospace"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.html);
        const QTextCharFormat format = formatOfX(bound(QString::fromUtf8(row.html)));
        EXPECT_EQ(format.fontFamilies().toStringList(), row.families);
        EXPECT_FALSE(format.hasProperty(QTextFormat::FontFamily));
    }
}

// Text whose layout costs out of proportion to its size: marks on one base stop at the bound (also when
// formats split them), code points no font draws become one replacement character per run, a long word
// gets a break opportunity every 64 characters, line breaks past the bound become spaces; Korean,
// accented and emoji text is kept as written.
TEST(HtmlBodyBoundsBodyTest, CostlyTextIsBoundedBeforeLayout)
{
    const QString acute(QChar(0x0301));
    const QString replacement(QChar::ReplacementCharacter);
    const QString rich = QString::fromUtf8("한국어 café e\u0301 👍🏽 👨‍👩‍👧");
    const QString word = QString("&#99999999999;").repeated(600); // Qt reads it as text
    const auto brokenEvery64 = [](const QString& text) {
        QString broken;
        for (qsizetype i = 0; i < text.size(); ++i)
            broken += (i > 0 && i % 64 == 0 ? QString(QChar(0x200B)) : QString()) + text[i];
        return broken;
    };
    struct Case
    {
        const char* name;
        QString html;
        QString text; // the bounded body's plain text
        bool isCut;
    };
    // clang-format off
    const Case cases[] = {
        {"MarksOnOneLetter",     "a" + acute.repeated(60000) + "b",              "a" + acute.repeated(30) + "b", true},
        {"MarksSplitByFormats",  "a" + ("<b>" + acute + "</b>" + acute).repeated(100),
                                                                                "a" + acute.repeated(30),        true},
        {"MarksOnEveryLetter",   ("a" + acute.repeated(30)).repeated(3),         ("a" + acute.repeated(30)).repeated(3), false},
        {"Noncharacters",        "x" + QString("&#x10FFFF;").repeated(5000) + "y", "x" + replacement + "y",     false},
        {"UnpairedSurrogate",    "x&#xD800;y",                                   "x" + replacement + "y",         false},
        {"Unassigned",           "x&#x0378;y",                                   "x" + replacement + "y",         false},
        {"OrdinaryText",         rich,                                           rich,                            false},
        {"LongWord",             word,                                           brokenEvery64(word),             false},
        {"LineBreaks",           QString("a<br>").repeated(600) + "z",
                                 QString("a\n").repeated(500) + QString("a ").repeated(100) + "z",               true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bounded b = bound(c.html);
        EXPECT_EQ(b.document->toPlainText(), c.text);
        EXPECT_EQ(b.isCut, c.isCut);
    }
}

// The break put into a long run without spaces lands only between grapheme clusters, wherever the 64th
// character falls (each cluster is tried at every offset from the run's start) and also where formats
// split a cluster; the view's second build of the bounded body (read back from the helper's bytes) puts
// in no more. A run still gets its breaks, and one cluster longer than any script writes is broken too.
TEST(HtmlBodyBoundsBodyTest, RunBreaksNeverSplitAGraphemeCluster)
{
    const QString zwsp(QChar(0x200B));
    const auto boundaries = [](const QString& text) {
        QList<qsizetype> found;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        for (qsizetype at = finder.toNextBoundary(); at >= 0; at = finder.toNextBoundary())
            found << at;
        return found;
    };
    struct Case
    {
        const char* name;
        QString cluster; // as the source writes it
        QString html;    // the cluster as markup, where formats split it
    };
    // clang-format off
    const Case cases[] = {
        {"DecomposedHangul", QString::fromUtf8("\u1112\u1161\u11AB"),             {}},
        {"FlagPair",         QString::fromUtf8("🇰🇷"),                             {}},
        {"SkinTone",         QString::fromUtf8("👍🏽"),                             {}},
        {"ZwjFamily",        QString::fromUtf8("👨‍👩‍👧‍👦"),                             {}},
        {"CombiningMarks",   QString::fromUtf8("e\u0301\u0323"),                  {}},
        {"FlagSplitByBold",  QString::fromUtf8("🇺🇸"), QString::fromUtf8("<b>🇺</b>🇸")},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (int lead = 0; lead < 8; ++lead) {
            SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(lead));
            const QString unit = c.html.isEmpty() ? c.cluster : c.html;
            const QString source = QString(lead, QLatin1Char('x')) + c.cluster.repeated(120);
            const Bounded b = bound(QString(lead, QLatin1Char('x')) + unit.repeated(120));
            const QString text = b.document->toPlainText();
            ASSERT_EQ(QString(text).remove(zwsp), source);
            ASSERT_TRUE(text.contains(zwsp)) << "the run is still bounded";
            const QList<qsizetype> whole = boundaries(source);
            qsizetype removed = 0;
            for (qsizetype at = text.indexOf(zwsp); at >= 0; at = text.indexOf(zwsp, at + 1)) {
                EXPECT_TRUE(whole.contains(at - removed)) << "a break at " << at - removed;
                ++removed;
            }
            TextStructureWriter writer(false);
            walkTextDocument(*b.document, writer);
            QTextDocument again;
            BoundedDocumentBuilder view(again);
            bool cut = false;
            ASSERT_TRUE(readTextStructure(writer.bytes(), view, cut));
            EXPECT_EQ(again.toPlainText(), text);
        }
    }

    // 200 leading jamo make one cluster: broken all the same, within its bound.
    const QString jamo = QString(QChar(0x1100)).repeated(200);
    const QString text = bound(jamo).document->toPlainText();
    EXPECT_GE(text.count(zwsp), 1);
    for (const QString& piece : text.split(zwsp))
        EXPECT_LE(piece.size(), 2 * HtmlBodyBounds::kMaxUnbrokenRun);
}

// The text bound cuts a body between clusters: no half emoji at the end.
TEST(HtmlBodyBoundsBodyTest, TheTextBoundCutsBetweenClusters)
{
    const QString family = QString::fromUtf8("👨‍👩‍👧‍👦");
    const QString words = QString("ab ").repeated(HtmlBodyBounds::kMaxTextChars / 3);
    const Bounded b = bound(words + family.repeated(3));
    EXPECT_TRUE(b.isCut);
    const QString text = b.document->toPlainText();
    EXPECT_TRUE(text == words || text == words + family) << text.right(20).toStdString();
}

// A body without a tag is plain text: its lines, blank lines and spaces stay, and '<' and '>' are text.
// A body with a tag anywhere is markup, as it was.
TEST(HtmlBodyBoundsBodyTest, PlainTextKeepsItsLines)
{
    struct Case
    {
        const char* name;
        QString body;
        QString text; // as drawn
    };
    // clang-format off
    const Case cases[] = {
        {"Lines",        "First line\nSecond line\r\n\r\nFourth  line",  "First line\nSecond line\n\nFourth  line"},
        {"AngleBrackets","1 < 2 > 0\nnext & last",                       "1 < 2 > 0\nnext & last"},
        {"Korean",       QString::fromUtf8("점검 안내\n02:00 ~ 04:00"),    QString::fromUtf8("점검 안내\n02:00 ~ 04:00")},
        {"Markup",       "<b>Bold</b>\nsame line",                        "Bold same line"},
        {"LateTag",      "Plain first line\nthen <i>markup</i>",          "Plain first line then markup"},
        {"SpacedTag",    "text\n< p>para",                                "text \npara"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bound(HtmlBodyBounds::markupOf(c.body)).document->toPlainText(), c.text);
    }
    EXPECT_EQ(HtmlBodyBounds::markupOf(""), "");
}

// 500 tables inside each other (the walk keeps no stack of its own per level): the first three stay, the
// rest are flattened without an empty line for each, and the word inside them all is there.
TEST(HtmlBodyBoundsBodyTest, DeepTablesFlattenIntoTheirWords)
{
    const Bounded b = bound(repeated("<table><tr><td>", 500) + "core");
    EXPECT_TRUE(b.isCut);
    EXPECT_EQ(deepestTable(b), 3);
    EXPECT_TRUE(b.document->toPlainText().contains("core"));
    EXPECT_LT(b.document->blockCount(), 20);
}

// A flattened table keeps its cells' words apart, one block for each cell with content.
TEST(HtmlBodyBoundsBodyTest, AFlattenedTableKeepsItsCellsApart)
{
    const Bounded b = bound("<table><tr><td colspan=100>left</td><td></td><td>right</td></tr></table>");
    EXPECT_TRUE(b.isCut);
    EXPECT_EQ(tables(*b.document).size(), 0u);
    EXPECT_EQ(b.document->toPlainText().trimmed(), "left\nright");
}

// The structure crosses from the bounding process as bytes: read back, it builds the same document;
// bytes that are not a whole structure are refused.
TEST(TextStructureStreamTest, RoundTripsAndRefusesBrokenBytes)
{
    const Bounded b =
            bound("<p>Hi <b>there</b> <span style=\"color: #c00; font-family: monospace\">red</span></p>"
                  "<table border=1 width=80%><tr><td colspan=2>a</td></tr><tr><td width=30%>b</td>"
                  "<td><ol><li>c</li></ol></td></tr></table><img src=\"https://images.example/i.png\">");
    TextStructureWriter writer(true);
    walkTextDocument(*b.document, writer);
    const QByteArray bytes = writer.bytes();

    QTextDocument again;
    BoundedDocumentBuilder builder(again);
    bool isCut = false;
    ASSERT_TRUE(readTextStructure(bytes, builder, isCut));
    EXPECT_TRUE(isCut);
    EXPECT_EQ(again.toHtml(), b.document->toHtml());

    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    QByteArray unknownRecord = bytes;
    unknownRecord.append('Z');
    // A frame record whose format holds one property, written by `value`.
    const auto frameWith = [](const std::function<void(QDataStream&)>& value) {
        QByteArray frame;
        QDataStream out(&frame, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_4);
        out << quint32(0x52545331) << quint8(0) << quint8('F') << qint32(QTextFormat::FrameFormat)
            << quint32(1) << qint32(QTextFormat::TableColumnWidthConstraints);
        value(out);
        return frame;
    };
    const Case broken[] = {
            {"Empty", QByteArray()},
            {"NotTheMark", QByteArray("RTS2") + bytes.mid(4)},
            {"Truncated", bytes.left(bytes.size() - 3)},
            {"UnknownRecord", unknownRecord},
            // Qt would reserve the list the count claims before reading any of it.
            {"ListPastTheBytes", frameWith([](QDataStream& out) {
                 out << quint32(QMetaType::QVariantList) << qint8(0) << quint32(0xfffffff0);
             })},
            {"WordListPastTheBytes", frameWith([](QDataStream& out) {
                 out << quint32(QMetaType::QStringList) << qint8(0) << quint32(0x7ffffff0);
             })},
            // Qt would decode it where the bytes are read.
            {"ImageValue",
                    frameWith([](QDataStream& out) { out << QVariant(QImage(4, 4, QImage::Format_RGB32)); })},
            {"ImageInAList", frameWith([](QDataStream& out) {
                 out << QVariant(QVariantList{QVariant(QImage(4, 4, QImage::Format_RGB32))});
             })},
            {"GradientBrush", frameWith([](QDataStream& out) {
                 out << QVariant(QBrush(QLinearGradient(0, 0, 1, 1)));
             })},
    };
    for (const Case& c : broken) {
        SCOPED_TRACE(c.name);
        QTextDocument document;
        BoundedDocumentBuilder sink(document);
        bool cut = false;
        EXPECT_FALSE(readTextStructure(c.bytes, sink, cut));
    }
}

// A length or brush read from the bytes holds the type or style number the bytes gave, also one that
// names none: such a length is variable and such a brush is left out, and known ones keep their bounds.
TEST(TextStructureStreamTest, FormatsOfUnnamedKindsAreLeftOut)
{
    const auto length = [](qint32 type, double value) {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << type << value;
        QTextLength read;
        QDataStream in(bytes);
        in >> read;
        return read;
    };
    const auto brush = [](quint8 style) {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << style << QColor(Qt::red);
        QBrush read;
        QDataStream in(bytes);
        in >> read;
        return read;
    };
    struct Case
    {
        const char* name;
        QTextLength width;
        QTextLength expected;
    };
    // clang-format off
    const Case lengths[] = {
        {"UnnamedType",  length(851968, 50),                                QTextLength()},
        {"NegativeType", length(-1, 50),                                    QTextLength()},
        {"Fixed",        length(QTextLength::FixedLength, 1e9),             QTextLength(QTextLength::FixedLength, HtmlBodyBounds::kMaxExtent)},
        {"Percentage",   length(QTextLength::PercentageLength, 50),         QTextLength(QTextLength::PercentageLength, 50)},
    };
    // clang-format on
    for (const Case& c : lengths) {
        SCOPED_TRACE(c.name);
        QTextTableFormat format;
        format.setWidth(c.width);
        format.setColumnWidthConstraints({c.width});
        const QTextTableFormat bounded = BoundedDocumentBuilder::boundedTableFormat(format, 1);
        EXPECT_EQ(bounded.width(), c.expected);
        EXPECT_EQ(bounded.columnWidthConstraints(), QList<QTextLength>{c.expected});
    }

    QTextCharFormat unnamed;
    unnamed.setForeground(brush(200));
    EXPECT_FALSE(
            BoundedDocumentBuilder::boundedCharFormat(unnamed).hasProperty(QTextFormat::ForegroundBrush));
    QTextCharFormat dense;
    dense.setForeground(brush(Qt::Dense3Pattern));
    EXPECT_EQ(BoundedDocumentBuilder::boundedCharFormat(dense).foreground(), QBrush(QColor(Qt::red)));
}

// Calls in any order give a sound document: what the bytes from another process may say.
TEST(HtmlBodyBoundsBodyTest, AnyOrderOfCallsBuildsASoundDocument)
{
    QTextDocument document;
    BoundedDocumentBuilder builder(document);
    builder.endFrame(); // nothing to end
    builder.text("before any block", {});
    builder.cell(0, 0, 1, 1, {}); // no table
    builder.beginTable(2, 2, {});
    builder.cell(5, 5, 1, 1, {});           // outside the table
    builder.cell(0, 0, 100000, 100000, {}); // spans past it
    builder.block({}, {}, 7, {});
    builder.text("inside\nwith\u2029separators\uFFFC", {});
    builder.beginTable(1, 1000000, {}); // flattened
    builder.block({}, {}, -1, {});
    builder.text("flat", {});
    builder.endFrame();
    builder.endFrame();
    builder.endFrame();
    builder.beginTable(0, 0, {});
    builder.text("after", {});
    EXPECT_TRUE(builder.isCut());
    const QString text = document.toPlainText();
    EXPECT_TRUE(text.contains("before any block"));
    EXPECT_TRUE(text.contains(QString::fromUtf8("inside with separators\uFFFD")));
    EXPECT_TRUE(text.contains("flat"));
    EXPECT_TRUE(text.contains("after"));
    ASSERT_EQ(tables(document).size(), 1u);
    EXPECT_EQ(tables(document).front().first->cellAt(0, 0).rowSpan(), 2);
}

} // namespace
} // namespace ravix::test
