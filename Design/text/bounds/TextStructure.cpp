/*
 * Walks a document depth first and reports what it meets to a sink. The open frames are kept on an
 * explicit stack of iterators, whose top gives the next child: a block is reported with its
 * fragments, a frame or table is announced and pushed. Cells have no level of their own; they are
 * recognised by the position of each child of a table.
 */
#include "Design/text/bounds/TextStructure.h"

#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>

#include <unordered_map>
#include <vector>

namespace ravix {

namespace {

// An open frame and the place to go on from in it. For a table it also holds the cell last
// announced; -1 matches no cell, so the first one is reported.
struct Level
{
    QTextFrame::iterator next;
    QTextTable* table; // null for any other frame
    int cellRow = -1;
    int cellColumn = -1;
};

class Walker
{
public:
    Walker(const QTextDocument& document, TextStructureSink& sink)
        : m_document(document)
        , m_sink(sink)
    {
    }

    void run()
    {
        std::vector<Level> stack;
        // The root frame is pushed without a beginFrame(), so popping it, which empties the stack,
        // sends no endFrame() either.
        stack.push_back(Level{m_document.rootFrame()->begin(), nullptr});
        while (!stack.empty()) {
            if (stack.back().next.atEnd()) {
                stack.pop_back();
                if (!stack.empty())
                    m_sink.endFrame();
                continue;
            }
            Level& level = stack.back();
            QTextFrame* frame = level.next.currentFrame();
            const QTextBlock block = level.next.currentBlock();
            // Advanced before a child is pushed: the push may move the stack's elements, and the
            // walk must resume after that child.
            ++level.next;
            if (level.table) // a nested frame starts one position into its cell
                enterCell(level, frame ? frame->firstPosition() - 1 : block.position());
            if (!frame) {
                emitBlock(block);
                continue;
            }
            if (auto* table = qobject_cast<QTextTable*>(frame)) {
                m_sink.beginTable(table->rows(), table->columns(), table->format());
                stack.push_back(Level{table->begin(), table}); // `level` dangles from here on
            } else {
                m_sink.beginFrame(frame->frameFormat());
                stack.push_back(Level{frame->begin(), nullptr});
            }
        }
    }

private:
    // Announces a cell only when it differs from the last one: of two blocks in cell (0, 0), the
    // first reports it and the second returns early.
    void enterCell(Level& level, int position)
    {
        const QTextTableCell cell = level.table->cellAt(position);
        if (!cell.isValid() || (cell.row() == level.cellRow && cell.column() == level.cellColumn))
            return;
        level.cellRow = cell.row();
        level.cellColumn = cell.column();
        m_sink.cell(cell.row(), cell.column(), cell.rowSpan(), cell.columnSpan(),
                cell.format().toTableCellFormat());
    }

    void emitBlock(const QTextBlock& block)
    {
        int list = -1;
        QTextListFormat listFormat;
        if (const QTextList* textList = block.textList()) {
            // Lists are numbered in the order they are first met: 0, then 1. A later block of a
            // known list gets the number already stored, even with other blocks between.
            list = m_lists.try_emplace(textList, int(m_lists.size())).first->second;
            listFormat = textList->format();
        }
        m_sink.block(block.blockFormat(), block.charFormat(), list, listFormat);
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) {
                // Equal images side by side are one fragment, one character each.
                const QTextImageFormat image = format.toImageFormat();
                for (qsizetype i = 0; i < fragment.length(); ++i)
                    m_sink.image(image);
            } else if (format.objectType() == QTextFormat::NoObject) {
                // Characters that stand for objects other than images are passed over.
                m_sink.text(fragment.text(), format);
            }
        }
    }

    const QTextDocument& m_document;
    TextStructureSink& m_sink;
    std::unordered_map<const QTextList*, int> m_lists;
};

} // namespace

void walkTextDocument(const QTextDocument& document, TextStructureSink& sink)
{
    Walker(document, sink).run();
}

} // namespace ravix
