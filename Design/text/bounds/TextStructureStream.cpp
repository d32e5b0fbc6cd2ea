#include "Design/text/bounds/TextStructureStream.h"

#include <QIODevice>
#include <QTextFormat>

namespace ravix {

namespace {

constexpr quint32 kMark = 0x52545331; // "RTS1"
constexpr QDataStream::Version kVersion = QDataStream::Qt_6_4;

enum Record : quint8 {
    kBlock = 'B',
    kText = 'T',
    kImage = 'I',
    kFrame = 'F',
    kTable = 'G',
    kCell = 'C',
    kEnd = 'E',
};

} // namespace

TextStructureWriter::TextStructureWriter(bool isCut)
    : m_out(&m_bytes, QIODevice::WriteOnly)
{
    m_out.setVersion(kVersion);
    m_out << kMark << quint8(isCut ? 1 : 0);
}

void TextStructureWriter::block(const QTextBlockFormat& format, const QTextCharFormat& charFormat, int list,
        const QTextListFormat& listFormat)
{
    m_out << quint8(kBlock) << QTextFormat(format) << QTextFormat(charFormat) << qint32(list);
    if (list >= 0)
        m_out << QTextFormat(listFormat);
}

void TextStructureWriter::text(const QString& text, const QTextCharFormat& format)
{
    m_out << quint8(kText) << text << QTextFormat(format);
}

void TextStructureWriter::image(const QTextImageFormat& format)
{
    m_out << quint8(kImage) << QTextFormat(format);
}

void TextStructureWriter::beginFrame(const QTextFrameFormat& format)
{
    m_out << quint8(kFrame) << QTextFormat(format);
}

void TextStructureWriter::beginTable(int rows, int columns, const QTextTableFormat& format)
{
    m_out << quint8(kTable) << qint32(rows) << qint32(columns) << QTextFormat(format);
}

void TextStructureWriter::cell(int row, int column, int rowSpan, int columnSpan,
        const QTextTableCellFormat& format)
{
    m_out << quint8(kCell) << qint32(row) << qint32(column) << qint32(rowSpan) << qint32(columnSpan)
          << QTextFormat(format);
}

void TextStructureWriter::endFrame()
{
    m_out << quint8(kEnd);
}

bool readTextStructure(const QByteArray& bytes, TextStructureSink& sink, bool& isCut)
{
    QDataStream in(bytes);
    in.setVersion(kVersion);
    quint32 mark = 0;
    quint8 cut = 0;
    in >> mark >> cut;
    if (in.status() != QDataStream::Ok || mark != kMark || cut > 1)
        return false;
    while (!in.atEnd()) {
        quint8 record = 0;
        QTextFormat format;
        QTextFormat charFormat;
        QTextFormat listFormat;
        QString text;
        qint32 numbers[4] = {};
        in >> record;
        switch (record) {
        case kBlock:
            in >> format >> charFormat >> numbers[0];
            if (numbers[0] >= 0)
                in >> listFormat;
            break;
        case kText:
            in >> text >> format;
            break;
        case kImage:
        case kFrame:
            in >> format;
            break;
        case kTable:
            in >> numbers[0] >> numbers[1] >> format;
            break;
        case kCell:
            in >> numbers[0] >> numbers[1] >> numbers[2] >> numbers[3] >> format;
            break;
        case kEnd:
            break;
        default:
            return false;
        }
        if (in.status() != QDataStream::Ok)
            return false;
        switch (record) {
        case kBlock:
            sink.block(format.toBlockFormat(), charFormat.toCharFormat(), numbers[0],
                    listFormat.toListFormat());
            break;
        case kText:
            sink.text(text, format.toCharFormat());
            break;
        case kImage:
            sink.image(format.toImageFormat());
            break;
        case kFrame:
            sink.beginFrame(format.toFrameFormat());
            break;
        case kTable:
            sink.beginTable(numbers[0], numbers[1], format.toTableFormat());
            break;
        case kCell:
            sink.cell(numbers[0], numbers[1], numbers[2], numbers[3], format.toTableCellFormat());
            break;
        default:
            sink.endFrame();
            break;
        }
    }
    isCut = cut == 1;
    return true;
}

} // namespace ravix
