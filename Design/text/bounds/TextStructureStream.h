#pragma once

#include <QByteArray>
#include <QDataStream>

#include "Design/text/bounds/TextStructure.h"

namespace ravix {

// A text structure as bytes, for the bounding process to hand to the application: a header (the mark,
// whether the body was cut) and one record per call, formats in Qt's own stream form.
class TextStructureWriter final : public TextStructureSink
{
public:
    explicit TextStructureWriter(bool isCut);

    QByteArray bytes() const { return m_bytes; }

    void block(const QTextBlockFormat& format, const QTextCharFormat& charFormat, int list,
            const QTextListFormat& listFormat) override;
    void text(const QString& text, const QTextCharFormat& format) override;
    void image(const QTextImageFormat& format) override;
    void beginFrame(const QTextFrameFormat& format) override;
    void beginTable(int rows, int columns, const QTextTableFormat& format) override;
    void cell(int row, int column, int rowSpan, int columnSpan, const QTextTableCellFormat& format) override;
    void endFrame() override;

private:
    QByteArray m_bytes;
    QDataStream m_out;
};

// Tells `sink` the records of `bytes` in order. False, with `isCut` unset, when the bytes are not a whole
// structure of this form; the sink may have had some records by then.
bool readTextStructure(const QByteArray& bytes, TextStructureSink& sink, bool& isCut);

} // namespace ravix
