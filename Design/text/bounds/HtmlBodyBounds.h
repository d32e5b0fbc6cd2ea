#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QTextCursor>

#include "Design/text/bounds/TextStructure.h"

#include <vector>

class QTextDocument;
class QTextList;
class QTextTable;

namespace ravix {

// The bounds of a notice body, on the structure Qt's rich-text engine makes of it: what Qt can lay out
// at once and draw in a view of the notice's size. Qt's layout time grows steeply with tables inside
// tables, its stack with any nesting, its table with the columns a span claims; numbers from outside
// (paddings, spacings, sizes, indents) reach its layout as they are.
struct HtmlBodyBounds
{
    // Of the source, in UTF-16 units: the rest is not read.
    static constexpr qsizetype kMaxSourceChars = 64 * 1024;
    // Tables inside tables; a deeper one is flattened (its cells become blocks of the cell around it).
    static constexpr int kMaxTableDepth = 3;
    // A table with more rows or columns, or whose grid would take the document past kMaxTableCells, is
    // flattened too.
    static constexpr int kMaxTableRows = 500;
    static constexpr int kMaxTableColumns = 64;
    static constexpr int kMaxTableCells = 1000;
    // Blocks (paragraphs, list items, the blocks of cells) and text; the body ends at the bound.
    static constexpr int kMaxBlocks = 1000;
    static constexpr qsizetype kMaxTextChars = kMaxSourceChars;
    // Images, each place one stands counted; the later ones are left out. Only https addresses are kept.
    static constexpr int kMaxImages = 50;
    // Combining marks on one base character (Unicode's stream-safe form allows 30): Qt lays a cluster
    // out in time that grows with the square of its length. Later ones are left out.
    static constexpr int kMaxCombiningMarks = 30;
    // Characters in a row without a break opportunity: Qt wraps a word longer than the line in time that
    // grows with the square of its length, so a zero-width space is put in after this many, at the next
    // grapheme cluster boundary.
    static constexpr int kMaxUnbrokenRun = 64;
    // Line breaks (<br>) in the body; later ones become spaces.
    static constexpr int kMaxLineBreaks = 500;

    // Lengths in pixels (or points for font sizes) that a format may give.
    static constexpr qreal kMaxMargin = 200;         // block and frame margins, text indent
    static constexpr qreal kMaxPadding = 100;        // frame and cell padding, table cell padding
    static constexpr qreal kMaxSpacing = 50;         // table cell spacing
    static constexpr qreal kMaxBorder = 20;          // frame, table and cell borders
    static constexpr qreal kMaxExtent = 4096;        // widths and heights of frames and columns
    static constexpr qreal kMaxImageExtent = 1024;   // declared widths and heights of images
    static constexpr qreal kMaxFontSize = 96;        // pixel or point size
    static constexpr int kMaxFontSizeAdjustment = 4; // <font size>, <big>, <h1>: -kMax..kMax
    static constexpr qreal kMaxLineHeight = 200;     // a fixed, minimum or added line height
    static constexpr qreal kMaxLineHeightPercent = 400;
    static constexpr qreal kMaxLetterSpacing = 50; // absolute; as a percentage 0..400
    static constexpr int kMaxIndent = 8;           // block and list indent levels

    // The markup Qt parses for a notice body: the body itself, or where it has no tag at all (plain
    // text), the text in one paragraph that keeps its line breaks and spaces, with '<' and '>' escaped.
    static QString markupOf(const QString& body);
};

// Builds a document within HtmlBodyBounds from the structure it is told: every format is made anew from
// the properties the notice body may use, each within its bound (anything else, background images and
// object indices included, is left out); text takes the view's font family (fixed-pitch text the
// platform's fixed-pitch one), sizes on a short scale and weights in steps of 100; tables beyond the depth or
// size bounds are flattened, and a flattened table or frame leaves no empty blocks; past a count bound the
// rest is left out. isCut() says whether anything was. Any sequence of calls gives a sound document: an
// unbalanced endFrame() is ignored.
class BoundedDocumentBuilder final : public TextStructureSink
{
public:
    // Builds into `document`, which must be empty.
    explicit BoundedDocumentBuilder(QTextDocument& document);
    ~BoundedDocumentBuilder() override;

    bool isCut() const { return m_cut; }
    // Where each image stands in the document (one position per place), by its address.
    const QHash<QString, QList<int>>& images() const { return m_images; }

    void block(const QTextBlockFormat& format, const QTextCharFormat& charFormat, int list,
            const QTextListFormat& listFormat) override;
    void text(const QString& text, const QTextCharFormat& format) override;
    void image(const QTextImageFormat& format) override;
    void beginFrame(const QTextFrameFormat& format) override;
    void beginTable(int rows, int columns, const QTextTableFormat& format) override;
    void cell(int row, int column, int rowSpan, int columnSpan, const QTextTableCellFormat& format) override;
    void endFrame() override;

    // The formats as the builder makes them, for a format of any origin.
    static QTextCharFormat boundedCharFormat(const QTextFormat& format);
    static QTextBlockFormat boundedBlockFormat(const QTextFormat& format);
    static QTextImageFormat boundedImageFormat(const QTextFormat& format);
    static QTextListFormat boundedListFormat(const QTextFormat& format);
    static QTextTableFormat boundedTableFormat(const QTextFormat& format, int columns);
    static QTextTableCellFormat boundedCellFormat(const QTextFormat& format);

private:
    enum class Kind {
        root,
        table,     // kept: its cells are cells
        flattened, // a frame or table whose content goes into the container around it
    };
    struct Container
    {
        Kind kind;
        QTextTable* table = nullptr;
        int rows = 0;
        int columns = 0;
    };

    // Makes the block that block() announced, when it first gets content (at once outside flattened
    // containers); false once the body is cut.
    bool materialize();
    bool isFlattened() const { return m_flattenedDepth > 0; }
    void cut() { m_cut = m_stopped = true; }

    QTextCursor m_cursor;
    std::vector<Container> m_stack;
    int m_tableDepth = 0;     // kept tables around the cursor
    int m_flattenedDepth = 0; // flattened containers around the cursor
    // The current container's first block exists already and takes the next block()'s formats.
    bool m_firstBlockFree = true;
    bool m_firstBlockOfCell = false; // and it is a table cell's first block
    // A block announced but not yet made (flattened containers make a block only for content).
    bool m_pending = false;
    QTextBlockFormat m_pendingFormat;
    QTextCharFormat m_pendingCharFormat;
    int m_pendingList = -1;
    QTextListFormat m_pendingListFormat;
    QHash<int, QTextList*> m_lists;
    int m_blocks = 1;
    int m_cells = 0;
    int m_imageCount = 0;
    qsizetype m_chars = 0;
    int m_marks = 0;    // combining marks on the current block's last base character
    int m_unbroken = 0; // characters since the current block's last break opportunity
    QString m_cluster;  // the end of the current block's text, while a run goes on
    int m_lineBreaks = 0;
    bool m_cut = false;
    bool m_stopped = false;
    QHash<QString, QList<int>> m_images;
};

} // namespace ravix
