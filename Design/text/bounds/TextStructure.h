#pragma once

#include <QString>
#include <QTextFormat>

class QTextDocument;

namespace ravix {

// What a rich-text document is made of, in document order: blocks with their text and images, tables
// with their cells, and other frames, each with Qt's own formats. A frame, a table and each cell of a
// table start with a block; endFrame() ends the innermost frame or table.
class TextStructureSink
{
public:
    virtual ~TextStructureSink() = default;

    // A new block; `list` names the list it belongs to (the same number for every block of one list, -1
    // for none) and `listFormat` is that list's format.
    virtual void block(const QTextBlockFormat& format, const QTextCharFormat& charFormat, int list,
            const QTextListFormat& listFormat) = 0;
    // Text of the current block, without block separators (line separators stay).
    virtual void text(const QString& text, const QTextCharFormat& format) = 0;
    virtual void image(const QTextImageFormat& format) = 0;
    virtual void beginFrame(const QTextFrameFormat& format) = 0;
    virtual void beginTable(int rows, int columns, const QTextTableFormat& format) = 0;
    // The next cell of the current table: its first row and column and how many it spans.
    virtual void cell(int row, int column, int rowSpan, int columnSpan,
            const QTextTableCellFormat& format) = 0;
    virtual void endFrame() = 0;
};

// Tells `sink` the structure of `document` (its root frame's content). Iterative: a document nested
// thousands of frames deep needs no deeper stack. Linear in the document's blocks, fragments and frames
// (covered cells of a span have none).
void walkTextDocument(const QTextDocument& document, TextStructureSink& sink);

} // namespace ravix
