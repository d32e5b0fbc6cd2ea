#include "Design/text/bounds/TextStructureStream.h"

#include <QBrush>
#include <QIODevice>
#include <QMap>
#include <QTextFormat>
#include <QTextLength>
#include <QVariant>

#include <algorithm>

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

// The value types of the format properties that the bounds read (BoundedDocumentBuilder); lengths come
// also as a list (a QVariantList of them, as Qt keeps a table's column widths). Qt's own reader of a format
// makes a value of any type it knows, an image among them (decoded where the bytes are read), and
// reserves a list for whatever count the bytes claim; properties of other types are not written, and
// bytes that hold one are refused.
bool isReadType(int typeId)
{
    switch (typeId) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QString:
    case QMetaType::QStringList:
    case QMetaType::QBrush:
    case QMetaType::QTextLength:
        return true;
    default:
        return false;
    }
}

bool isLengthList(const QVariant& value)
{
    if (value.typeId() != QMetaType::QVariantList)
        return false;
    const QVariantList list = value.toList();
    return std::all_of(list.begin(), list.end(),
            [](const QVariant& item) { return item.typeId() == QMetaType::QTextLength; });
}

// The brushes written are solid ones: a gradient's stops are a list and a texture is an image.
bool isPlainBrushStyle(int style)
{
    return style == Qt::NoBrush || style == Qt::SolidPattern
            || (style >= Qt::Dense1Pattern && style <= Qt::DiagCrossPattern);
}

void writeFormat(QDataStream& out, const QTextFormat& format)
{
    QTextFormat written(format.type());
    const QMap<int, QVariant> properties = format.properties();
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        if (it.value().typeId() == QMetaType::QBrush) {
            const QBrush brush = it.value().value<QBrush>();
            written.setProperty(it.key(), brush.style() == Qt::NoBrush ? QBrush() : QBrush(brush.color()));
        } else if (isReadType(it.value().typeId()) || isLengthList(it.value())) {
            written.setProperty(it.key(), it.value());
        }
    }
    out << written;
}

// Whether the value ahead in `in` is one that writeFormat() writes, with any count it holds within the
// bytes left. Reads past the value's head.
bool isReadValueAhead(QDataStream& in)
{
    quint32 typeId = 0;
    qint8 isNull = 0;
    in >> typeId >> isNull;
    if (in.status() != QDataStream::Ok)
        return false;
    const qint64 left = in.device()->bytesAvailable();
    quint32 count = 0;
    switch (typeId) {
    case QMetaType::QBrush: {
        quint8 style = 0;
        in >> style;
        return in.status() == QDataStream::Ok && isPlainBrushStyle(style);
    }
    case QMetaType::QStringList:
        in >> count;
        return in.status() == QDataStream::Ok && count <= left / 4; // a length each
    case QMetaType::QVariantList:
        in >> count;
        // Each a length: its type, null flag, and its own type and value.
        if (in.status() != QDataStream::Ok || count > left / 17)
            return false;
        for (quint32 i = 0; i < count; ++i) {
            qint32 lengthType = 0;
            double value = 0;
            in >> typeId >> isNull >> lengthType >> value;
            if (in.status() != QDataStream::Ok || typeId != QMetaType::QTextLength)
                return false;
        }
        return true;
    default:
        return isReadType(int(typeId));
    }
}

// A format as Qt writes it (its type, the count of its properties, then each key and value), read only
// where every value passes isReadValueAhead().
bool readFormat(QDataStream& in, QTextFormat& format)
{
    QIODevice& device = *in.device();
    qint32 type = 0;
    quint32 count = 0;
    in >> type >> count;
    // A property takes at least its key, its value's type and the null flag.
    if (in.status() != QDataStream::Ok || count > device.bytesAvailable() / 9)
        return false;
    QTextFormat read(type);
    for (quint32 i = 0; i < count; ++i) {
        qint32 key = 0;
        in >> key;
        const qint64 value = device.pos();
        if (!isReadValueAhead(in) || !device.seek(value))
            return false;
        QVariant property;
        in >> property;
        if (in.status() != QDataStream::Ok)
            return false;
        read.setProperty(key, property);
    }
    format = read;
    return true;
}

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
    m_out << quint8(kBlock);
    writeFormat(m_out, format);
    writeFormat(m_out, charFormat);
    m_out << qint32(list);
    if (list >= 0)
        writeFormat(m_out, listFormat);
}

void TextStructureWriter::text(const QString& text, const QTextCharFormat& format)
{
    m_out << quint8(kText) << text;
    writeFormat(m_out, format);
}

void TextStructureWriter::image(const QTextImageFormat& format)
{
    m_out << quint8(kImage);
    writeFormat(m_out, format);
}

void TextStructureWriter::beginFrame(const QTextFrameFormat& format)
{
    m_out << quint8(kFrame);
    writeFormat(m_out, format);
}

void TextStructureWriter::beginTable(int rows, int columns, const QTextTableFormat& format)
{
    m_out << quint8(kTable) << qint32(rows) << qint32(columns);
    writeFormat(m_out, format);
}

void TextStructureWriter::cell(int row, int column, int rowSpan, int columnSpan,
        const QTextTableCellFormat& format)
{
    m_out << quint8(kCell) << qint32(row) << qint32(column) << qint32(rowSpan) << qint32(columnSpan);
    writeFormat(m_out, format);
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
        bool read = true;
        switch (record) {
        case kBlock:
            read = readFormat(in, format) && readFormat(in, charFormat);
            in >> numbers[0];
            if (read && numbers[0] >= 0)
                read = readFormat(in, listFormat);
            break;
        case kText:
            in >> text;
            read = readFormat(in, format);
            break;
        case kImage:
        case kFrame:
            read = readFormat(in, format);
            break;
        case kTable:
            in >> numbers[0] >> numbers[1];
            read = readFormat(in, format);
            break;
        case kCell:
            in >> numbers[0] >> numbers[1] >> numbers[2] >> numbers[3];
            read = readFormat(in, format);
            break;
        case kEnd:
            break;
        default:
            return false;
        }
        if (!read || in.status() != QDataStream::Ok)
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
