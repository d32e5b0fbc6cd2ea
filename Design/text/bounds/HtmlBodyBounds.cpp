#include "Design/text/bounds/HtmlBodyBounds.h"

#include <QBrush>
#include <QDataStream>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextLength>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <utility>

namespace ravix {

namespace {

using B = HtmlBodyBounds;

constexpr qsizetype kMaxAddress = 2048;
constexpr qsizetype kMaxFamilyName = 100;
constexpr qsizetype kMaxFamilies = 8;
constexpr qsizetype kMaxListAffix = 16;

// How a property is copied: booleans as they are, numbers into [low, high], texts cut at `high`
// characters, brushes as their solid colour, lengths within kMaxExtent (percentages within 100).
enum class Kind {
    boolean,
    integer,
    real,
    text,
    brush,
    length,
};

struct Rule
{
    int property;
    Kind kind;
    qreal low = 0;
    qreal high = 0;
};

// A length or brush read from a stream holds whatever type or style number the stream gave, which may
// name none; it is read as that number, from Qt's stream form of the value, never as the enum.
template <typename Value>
QDataStream streamOf(const Value& value, QByteArray& bytes)
{
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << value;
    return QDataStream(bytes);
}

int brushStyleOf(const QBrush& brush)
{
    QByteArray bytes;
    quint8 style = Qt::NoBrush;
    streamOf(brush, bytes) >> style;
    return style;
}

QTextLength boundedLength(const QTextLength& length)
{
    QByteArray bytes;
    qint32 type = QTextLength::VariableLength;
    double raw = 0;
    streamOf(length, bytes) >> type >> raw;
    const qreal value = std::isfinite(raw) ? raw : 0;
    if (type == QTextLength::FixedLength)
        return QTextLength(QTextLength::FixedLength, std::clamp<qreal>(value, 0, B::kMaxExtent));
    if (type == QTextLength::PercentageLength)
        return QTextLength(QTextLength::PercentageLength, std::clamp<qreal>(value, 0, 100));
    return QTextLength();
}

void copy(const QTextFormat& from, QTextFormat& to, std::span<const Rule> rules)
{
    for (const Rule& rule : rules) {
        if (!from.hasProperty(rule.property))
            continue;
        const QVariant value = from.property(rule.property);
        switch (rule.kind) {
        case Kind::boolean:
            if (value.typeId() == QMetaType::Bool)
                to.setProperty(rule.property, value.toBool());
            break;
        case Kind::integer:
            if (value.typeId() == QMetaType::Int)
                to.setProperty(rule.property, std::clamp(value.toInt(), int(rule.low), int(rule.high)));
            break;
        case Kind::real:
            if ((value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
                    && std::isfinite(value.toDouble()))
                to.setProperty(rule.property, std::clamp(value.toDouble(), rule.low, rule.high));
            break;
        case Kind::text:
            if (value.typeId() == QMetaType::QString)
                to.setProperty(rule.property, value.toString().left(qsizetype(rule.high)));
            break;
        case Kind::brush:
            if (value.typeId() == QMetaType::QBrush) {
                const int style = brushStyleOf(value.value<QBrush>());
                if (style > Qt::NoBrush && style <= Qt::TexturePattern)
                    to.setProperty(rule.property, QBrush(value.value<QBrush>().color()));
            }
            break;
        case Kind::length:
            if (value.typeId() == QMetaType::fromType<QTextLength>().id())
                to.setProperty(rule.property, boundedLength(value.value<QTextLength>()));
            break;
        }
    }
}

constexpr int kAlignmentMask = int(Qt::AlignHorizontal_Mask | Qt::AlignVertical_Mask);

// clang-format off
const Rule kCharRules[] = {
    {QTextFormat::FontSizeAdjustment,     Kind::integer, -B::kMaxFontSizeAdjustment, B::kMaxFontSizeAdjustment},
    {QTextFormat::FontItalic,             Kind::boolean},
    {QTextFormat::FontUnderline,          Kind::boolean},
    {QTextFormat::FontOverline,           Kind::boolean},
    {QTextFormat::FontStrikeOut,          Kind::boolean},
    {QTextFormat::FontFixedPitch,         Kind::boolean},
    {QTextFormat::FontKerning,            Kind::boolean},
    {QTextFormat::FontCapitalization,     Kind::integer, QFont::MixedCase, QFont::Capitalize},
    {QTextFormat::FontStretch,            Kind::integer, QFont::UltraCondensed, QFont::UltraExpanded},
    {QTextFormat::FontWordSpacing,        Kind::real,    -B::kMaxLetterSpacing, B::kMaxLetterSpacing},
    {QTextFormat::TextUnderlineStyle,     Kind::integer, QTextCharFormat::NoUnderline, QTextCharFormat::SpellCheckUnderline},
    {QTextFormat::TextUnderlineColor,     Kind::brush},
    {QTextFormat::TextVerticalAlignment,  Kind::integer, QTextCharFormat::AlignNormal, QTextCharFormat::AlignBaseline},
    {QTextFormat::IsAnchor,               Kind::boolean},
    {QTextFormat::AnchorHref,             Kind::text,    0, kMaxAddress},
    {QTextFormat::ForegroundBrush,        Kind::brush},
    {QTextFormat::BackgroundBrush,        Kind::brush},
};

const Rule kBlockRules[] = {
    {QTextFormat::BlockAlignment,         Kind::integer, 0, kAlignmentMask},
    {QTextFormat::BlockTopMargin,         Kind::real,    0, B::kMaxMargin},
    {QTextFormat::BlockBottomMargin,      Kind::real,    0, B::kMaxMargin},
    {QTextFormat::BlockLeftMargin,        Kind::real,    0, B::kMaxMargin},
    {QTextFormat::BlockRightMargin,       Kind::real,    0, B::kMaxMargin},
    {QTextFormat::TextIndent,             Kind::real,    0, B::kMaxMargin},
    {QTextFormat::BlockIndent,            Kind::integer, 0, B::kMaxIndent},
    {QTextFormat::BlockNonBreakableLines, Kind::boolean},
    {QTextFormat::HeadingLevel,           Kind::integer, 0, 6},
    {QTextFormat::BlockMarker,            Kind::integer, int(QTextBlockFormat::MarkerType::NoMarker), int(QTextBlockFormat::MarkerType::Checked)},
    {QTextFormat::BlockTrailingHorizontalRulerWidth, Kind::length},
    {QTextFormat::BackgroundBrush,        Kind::brush},
    {QTextFormat::LayoutDirection,        Kind::integer, Qt::LeftToRight, Qt::LayoutDirectionAuto},
};

const Rule kImageRules[] = {
    {QTextFormat::ImageName,              Kind::text,    0, kMaxAddress},
    {QTextFormat::ImageWidth,             Kind::real,    0, B::kMaxImageExtent},
    {QTextFormat::ImageHeight,            Kind::real,    0, B::kMaxImageExtent},
};

const Rule kListRules[] = {
    {QTextFormat::ListStyle,              Kind::integer, QTextListFormat::ListUpperRoman, QTextListFormat::ListDisc},
    {QTextFormat::ListIndent,             Kind::integer, 0, B::kMaxIndent},
    {QTextFormat::ListNumberPrefix,       Kind::text,    0, kMaxListAffix},
    {QTextFormat::ListNumberSuffix,       Kind::text,    0, kMaxListAffix},
    {QTextFormat::LayoutDirection,        Kind::integer, Qt::LeftToRight, Qt::LayoutDirectionAuto},
};

const Rule kFrameRules[] = {
    {QTextFormat::FrameBorder,            Kind::real,    0, B::kMaxBorder},
    {QTextFormat::FrameBorderBrush,       Kind::brush},
    {QTextFormat::FrameBorderStyle,       Kind::integer, QTextFrameFormat::BorderStyle_None, QTextFrameFormat::BorderStyle_Outset},
    {QTextFormat::FrameMargin,            Kind::real,    0, B::kMaxMargin},
    {QTextFormat::FrameTopMargin,         Kind::real,    0, B::kMaxMargin},
    {QTextFormat::FrameBottomMargin,      Kind::real,    0, B::kMaxMargin},
    {QTextFormat::FrameLeftMargin,        Kind::real,    0, B::kMaxMargin},
    {QTextFormat::FrameRightMargin,       Kind::real,    0, B::kMaxMargin},
    {QTextFormat::FramePadding,           Kind::real,    0, B::kMaxPadding},
    {QTextFormat::FrameWidth,             Kind::length},
    {QTextFormat::FrameHeight,            Kind::length},
    {QTextFormat::BackgroundBrush,        Kind::brush},
    {QTextFormat::BlockAlignment,         Kind::integer, 0, kAlignmentMask},
    {QTextFormat::LayoutDirection,        Kind::integer, Qt::LeftToRight, Qt::LayoutDirectionAuto},
    {QTextFormat::TableCellSpacing,       Kind::real,    0, B::kMaxSpacing},
    {QTextFormat::TableCellPadding,       Kind::real,    0, B::kMaxPadding},
    {QTextFormat::TableBorderCollapse,    Kind::boolean},
};

const Rule kCellRules[] = {
    {QTextFormat::TableCellTopPadding,    Kind::real,    0, B::kMaxPadding},
    {QTextFormat::TableCellBottomPadding, Kind::real,    0, B::kMaxPadding},
    {QTextFormat::TableCellLeftPadding,   Kind::real,    0, B::kMaxPadding},
    {QTextFormat::TableCellRightPadding,  Kind::real,    0, B::kMaxPadding},
    {QTextFormat::TableCellTopBorder,     Kind::real,    0, B::kMaxBorder},
    {QTextFormat::TableCellBottomBorder,  Kind::real,    0, B::kMaxBorder},
    {QTextFormat::TableCellLeftBorder,    Kind::real,    0, B::kMaxBorder},
    {QTextFormat::TableCellRightBorder,   Kind::real,    0, B::kMaxBorder},
    {QTextFormat::TableCellTopBorderStyle,    Kind::integer, QTextFrameFormat::BorderStyle_None, QTextFrameFormat::BorderStyle_Outset},
    {QTextFormat::TableCellBottomBorderStyle, Kind::integer, QTextFrameFormat::BorderStyle_None, QTextFrameFormat::BorderStyle_Outset},
    {QTextFormat::TableCellLeftBorderStyle,   Kind::integer, QTextFrameFormat::BorderStyle_None, QTextFrameFormat::BorderStyle_Outset},
    {QTextFormat::TableCellRightBorderStyle,  Kind::integer, QTextFrameFormat::BorderStyle_None, QTextFrameFormat::BorderStyle_Outset},
    {QTextFormat::TableCellTopBorderBrush,    Kind::brush},
    {QTextFormat::TableCellBottomBorderBrush, Kind::brush},
    {QTextFormat::TableCellLeftBorderBrush,   Kind::brush},
    {QTextFormat::TableCellRightBorderBrush,  Kind::brush},
    {QTextFormat::BackgroundBrush,        Kind::brush},
    {QTextFormat::TextVerticalAlignment,  Kind::integer, QTextCharFormat::AlignNormal, QTextCharFormat::AlignBaseline},
};
// clang-format on

// The sizes a body's text takes: the kit's own and a few steps around them. Qt looks a font up the first
// time a size, weight or family is asked for, slowly: a body of two thousand sizes or names stalled the
// window for seconds.
constexpr int kFontSizes[] = {8, 10, 11, 12, 13, 14, 16, 18, 20, 24, 28, 32, 40, 48, 64, 96};

int nearestFontSize(qreal size)
{
    const qreal bounded = std::isfinite(size) ? std::clamp<qreal>(size, 1, B::kMaxFontSize) : 13;
    int nearest = kFontSizes[0];
    for (const int step : kFontSizes)
        if (std::abs(step - bounded) < std::abs(nearest - bounded))
            nearest = step;
    return nearest;
}

// A fixed-pitch face, by what a notice's markup names ("monospace", "Courier New", "D2Coding").
bool isFixedPitchFamily(const QString& name)
{
    static const char* const marks[] = {"mono", "courier", "consol", "coding", "menlo", "fixed"};
    const QString lower = name.toLower();
    return std::any_of(std::begin(marks), std::end(marks),
            [&](const char* mark) { return lower.contains(QLatin1String(mark)); });
}

// The font as the kit draws it: the view's own family for every text but fixed-pitch text, which takes
// the platform's fixed-pitch family ("monospace"); sizes on kFontSizes, weights in steps of 100.
void copyNormalisedFont(const QTextFormat& from, QTextFormat& to)
{
    QStringList names;
    const QVariant families = from.property(QTextFormat::FontFamilies);
    if (families.typeId() == QMetaType::QStringList)
        names = families.toStringList().mid(0, kMaxFamilies);
    const QVariant family = from.property(QTextFormat::FontFamily);
    if (family.typeId() == QMetaType::QString)
        names << family.toString();
    if (std::any_of(names.cbegin(), names.cend(),
                [](const QString& name) { return isFixedPitchFamily(name.left(kMaxFamilyName)); }))
        to.setProperty(QTextFormat::FontFamilies, QStringList{QStringLiteral("monospace")});
    const QVariant point = from.property(QTextFormat::FontPointSize);
    if (point.typeId() == QMetaType::Double || point.typeId() == QMetaType::Float)
        to.setProperty(QTextFormat::FontPointSize, qreal(nearestFontSize(point.toDouble())));
    const QVariant pixel = from.property(QTextFormat::FontPixelSize);
    if (pixel.typeId() == QMetaType::Int)
        to.setProperty(QTextFormat::FontPixelSize, nearestFontSize(pixel.toInt()));
    const QVariant weight = from.property(QTextFormat::FontWeight);
    if (weight.typeId() == QMetaType::Int)
        to.setProperty(QTextFormat::FontWeight, std::clamp((weight.toInt() + 50) / 100 * 100, 100, 900));
}

// A line height within its bound for its type: a percentage, or pixels for the other types.
void copyLineHeight(const QTextFormat& from, QTextFormat& to)
{
    if (!from.hasProperty(QTextFormat::LineHeightType))
        return;
    const int type = from.intProperty(QTextFormat::LineHeightType);
    const qreal raw = from.doubleProperty(QTextFormat::LineHeight);
    const qreal value = std::isfinite(raw) ? raw : 0;
    switch (type) {
    case QTextBlockFormat::SingleHeight:
        to.setProperty(QTextFormat::LineHeightType, type);
        break;
    case QTextBlockFormat::ProportionalHeight:
        to.setProperty(QTextFormat::LineHeightType, type);
        to.setProperty(QTextFormat::LineHeight, std::clamp<qreal>(value, 10, B::kMaxLineHeightPercent));
        break;
    case QTextBlockFormat::FixedHeight:
    case QTextBlockFormat::MinimumHeight:
    case QTextBlockFormat::LineDistanceHeight:
        to.setProperty(QTextFormat::LineHeightType, type);
        to.setProperty(QTextFormat::LineHeight, std::clamp<qreal>(value, 0, B::kMaxLineHeight));
        break;
    default:
        break; // an unknown type: single height
    }
}

void copyLetterSpacing(const QTextFormat& from, QTextFormat& to)
{
    if (!from.hasProperty(QTextFormat::FontLetterSpacing))
        return;
    const qreal raw = from.doubleProperty(QTextFormat::FontLetterSpacing);
    const qreal value = std::isfinite(raw) ? raw : 0;
    if (from.intProperty(QTextFormat::FontLetterSpacingType) == QFont::AbsoluteSpacing) {
        to.setProperty(QTextFormat::FontLetterSpacingType, int(QFont::AbsoluteSpacing));
        to.setProperty(QTextFormat::FontLetterSpacing,
                std::clamp<qreal>(value, -B::kMaxLetterSpacing, B::kMaxLetterSpacing));
    } else {
        to.setProperty(QTextFormat::FontLetterSpacingType, int(QFont::PercentageSpacing));
        to.setProperty(QTextFormat::FontLetterSpacing, std::clamp<qreal>(value, 0, 400));
    }
}

bool isMark(QChar::Category category)
{
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
            || category == QChar::Mark_Enclosing;
}

// What a block's text has met so far, across its texts.
struct TextState
{
    int marks = 0;    // combining marks on the last base character
    int unbroken = 0; // characters since the last break opportunity
    int lineBreaks = 0;
    bool cut = false; // marks were left out
    QString cluster;  // the end of the block's text so far, while a run goes on: the next text's context
};

// A cluster longer than this many characters (no script writes one) may take a break inside it.
constexpr int kMaxUnsplitCluster = HtmlBodyBounds::kMaxUnbrokenRun;
constexpr qsizetype kMaxClusterContext = 4 * kMaxUnsplitCluster;

char32_t codePointAt(const QString& text, qsizetype i)
{
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[i], text[i + 1]);
    return text[i].unicode();
}

// Puts a zero-width space at the first grapheme cluster boundary once kMaxUnbrokenRun characters have gone
// by without a break opportunity: no cluster (a decomposed Hangul syllable, a flag's pair of letters, an
// emoji with its modifier or its joined sequence) is split, unless it is itself longer than
// kMaxUnsplitCluster characters.
QString withBreakOpportunities(const QString& text, TextState& state)
{
    // The boundaries are found only where a break is due: most text has its spaces long before.
    QString context;
    std::optional<QTextBoundaryFinder> clusters;
    const qsizetype offset = state.cluster.size();
    const auto atBoundary = [&](qsizetype i) {
        if (!clusters) {
            context = state.cluster + text;
            clusters.emplace(QTextBoundaryFinder::Grapheme, context);
        }
        clusters->setPosition(offset + i);
        return clusters->isAtBoundary();
    };
    QString kept;
    kept.reserve(text.size() + text.size() / HtmlBodyBounds::kMaxUnbrokenRun + 1);
    for (qsizetype i = 0; i < text.size();) {
        const char32_t c = codePointAt(text, i);
        const qsizetype width = QChar::requiresSurrogates(c) ? 2 : 1;
        if (QChar::isSpace(c) || c == 0x200B) {
            state.unbroken = 0;
        } else if (!isMark(QChar::category(c)) && ++state.unbroken > HtmlBodyBounds::kMaxUnbrokenRun
                && (state.unbroken > HtmlBodyBounds::kMaxUnbrokenRun + kMaxUnsplitCluster || atBoundary(i))) {
            kept += QChar(0x200B);
            state.unbroken = 1;
        }
        kept += QStringView(text).mid(i, width);
        i += width;
    }
    // What the next text's first boundaries depend on: the end of a run that is still going.
    if (state.unbroken == 0)
        state.cluster.clear();
    else if (kept.size() >= kMaxClusterContext)
        state.cluster = kept.right(kMaxClusterContext);
    else
        state.cluster = (state.cluster + kept).right(kMaxClusterContext);
    return kept;
}

// Text as one block's worth: block separators become spaces (a block is made only by block()), and the
// object character, which only images may stand for, becomes the replacement character, as does any code
// point no font draws (unassigned, a noncharacter, half a surrogate pair), a run of them one character:
// each sends Qt's layout through every fallback font. Combining marks past kMaxCombiningMarks on one base
// are left out, line breaks past kMaxLineBreaks become spaces, and a zero-width space follows every
// kMaxUnbrokenRun characters without a break opportunity, at a cluster's boundary.
QString oneBlockText(const QString& text, TextState& state)
{
    QString kept;
    kept.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        const bool pair = QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        if (pair)
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
        i += pair ? 1 : 0;
        const QChar::Category category = QChar::category(c);
        if (isMark(category)) {
            if (++state.marks > HtmlBodyBounds::kMaxCombiningMarks) {
                state.cut = true;
                continue;
            }
        } else {
            state.marks = 0;
        }
        if (c == QChar::ParagraphSeparator || c == u'\n' || c == u'\r') {
            c = u' ';
        } else if (c == QChar::LineSeparator && ++state.lineBreaks > HtmlBodyBounds::kMaxLineBreaks) {
            c = u' ';
        } else if (c == QChar::ObjectReplacementCharacter || c == QChar::Null || QChar::isNonCharacter(c)
                || category == QChar::Other_NotAssigned || category == QChar::Other_Surrogate) {
            c = QChar::ReplacementCharacter;
        }
        if (c == QChar::ReplacementCharacter && !kept.isEmpty() && kept.back() == QChar::ReplacementCharacter)
            continue;
        if (QChar::requiresSurrogates(c)) {
            kept += QChar(QChar::highSurrogate(c));
            kept += QChar(QChar::lowSurrogate(c));
        } else {
            kept += QChar(char16_t(c));
        }
    }
    return withBreakOpportunities(kept, state);
}

// The first `size` UTF-16 units of `text`, or fewer: up to the grapheme cluster boundary at or before it.
qsizetype clusterCut(const QString& text, qsizetype size)
{
    if (size >= text.size())
        return text.size();
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    clusters.setPosition(size);
    return clusters.isAtBoundary() ? size : std::max<qsizetype>(clusters.toPreviousBoundary(), 0);
}

// A tag as Qt's parser reads one: '<', maybe spaces, then a name, '/', '!' or '?'.
bool hasTag(const QString& body)
{
    for (qsizetype at = body.indexOf(u'<'); at >= 0; at = body.indexOf(u'<', at + 1)) {
        qsizetype next = at + 1;
        while (next < body.size() && body[next].isSpace())
            ++next;
        if (next < body.size()
                && (body[next].isLetter() || body[next] == u'/' || body[next] == u'!' || body[next] == u'?'))
            return true;
    }
    return false;
}

} // namespace

QString HtmlBodyBounds::markupOf(const QString& body)
{
    if (body.isEmpty() || hasTag(body))
        return body;
    QString text = body;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    text.replace(u'<', QLatin1String("&lt;"));
    text.replace(u'>', QLatin1String("&gt;"));
    return QLatin1String("<p style=\"white-space: pre-wrap\">") + text + QLatin1String("</p>");
}

QTextCharFormat BoundedDocumentBuilder::boundedCharFormat(const QTextFormat& format)
{
    QTextCharFormat bounded;
    copy(format, bounded, kCharRules);
    copyNormalisedFont(format, bounded);
    copyLetterSpacing(format, bounded);
    return bounded;
}

QTextBlockFormat BoundedDocumentBuilder::boundedBlockFormat(const QTextFormat& format)
{
    QTextBlockFormat bounded;
    copy(format, bounded, kBlockRules);
    copyLineHeight(format, bounded);
    return bounded;
}

QTextImageFormat BoundedDocumentBuilder::boundedImageFormat(const QTextFormat& format)
{
    QTextImageFormat bounded;
    bounded.merge(boundedCharFormat(format));
    bounded.setObjectType(QTextFormat::ImageObject);
    copy(format, bounded, kImageRules);
    return bounded;
}

QTextListFormat BoundedDocumentBuilder::boundedListFormat(const QTextFormat& format)
{
    QTextListFormat bounded;
    bounded.setStyle(QTextListFormat::ListDisc);
    copy(format, bounded, kListRules);
    if (bounded.style() == QTextListFormat::ListStyleUndefined)
        bounded.setStyle(QTextListFormat::ListDisc);
    return bounded;
}

QTextTableFormat BoundedDocumentBuilder::boundedTableFormat(const QTextFormat& format, int columns)
{
    QTextTableFormat bounded;
    copy(format, bounded, kFrameRules);
    bounded.setColumns(columns);
    if (format.hasProperty(QTextFormat::TableColumnWidthConstraints)) {
        QList<QTextLength> widths =
                format.lengthVectorProperty(QTextFormat::TableColumnWidthConstraints).mid(0, columns);
        for (QTextLength& width : widths)
            width = boundedLength(width);
        bounded.setColumnWidthConstraints(widths);
    }
    return bounded;
}

QTextTableCellFormat BoundedDocumentBuilder::boundedCellFormat(const QTextFormat& format)
{
    QTextTableCellFormat bounded;
    copy(format, bounded, kCellRules);
    return bounded;
}

BoundedDocumentBuilder::BoundedDocumentBuilder(QTextDocument& document)
    : m_cursor(&document)
{
    m_stack.push_back(Container{Kind::root});
}

BoundedDocumentBuilder::~BoundedDocumentBuilder() = default;

bool BoundedDocumentBuilder::materialize()
{
    if (m_stopped)
        return false;
    if (!m_pending)
        return true;
    m_pending = false;
    if (m_firstBlockFree) {
        m_firstBlockFree = false;
        m_cursor.setBlockFormat(m_pendingFormat);
        // A cell's first block keeps its character format: Qt keeps the cell's own format (spans, padding,
        // borders) there.
        if (!std::exchange(m_firstBlockOfCell, false))
            m_cursor.setBlockCharFormat(m_pendingCharFormat);
    } else {
        if (++m_blocks > HtmlBodyBounds::kMaxBlocks) {
            cut();
            return false;
        }
        m_cursor.insertBlock(m_pendingFormat, m_pendingCharFormat);
    }
    if (m_pendingList >= 0) {
        if (QTextList* list = m_lists.value(m_pendingList))
            list->add(m_cursor.block());
        else
            m_lists.insert(m_pendingList, m_cursor.createList(m_pendingListFormat));
    }
    return true;
}

void BoundedDocumentBuilder::block(const QTextBlockFormat& format, const QTextCharFormat& charFormat,
        int list, const QTextListFormat& listFormat)
{
    if (m_stopped)
        return;
    m_pending = true;
    m_marks = 0;
    m_unbroken = 0;
    m_cluster.clear();
    m_pendingFormat = boundedBlockFormat(format);
    m_pendingCharFormat = boundedCharFormat(charFormat);
    m_pendingList = list;
    m_pendingListFormat = list >= 0 ? boundedListFormat(listFormat) : QTextListFormat();
    if (!isFlattened())
        materialize(); // an empty block counts where the structure is kept
}

void BoundedDocumentBuilder::text(const QString& text, const QTextCharFormat& format)
{
    if (m_stopped || text.isEmpty())
        return;
    TextState state{m_marks, m_unbroken, m_lineBreaks, false, m_cluster};
    QString kept = oneBlockText(text, state);
    m_marks = state.marks;
    m_unbroken = state.unbroken;
    m_lineBreaks = state.lineBreaks;
    m_cluster = std::move(state.cluster);
    m_cut = m_cut || state.cut || m_lineBreaks > HtmlBodyBounds::kMaxLineBreaks;
    const qsizetype room = HtmlBodyBounds::kMaxTextChars - m_chars;
    const bool last = kept.size() > room; // what fits still goes in
    if (last)
        kept.truncate(clusterCut(kept, room));
    if (!kept.isEmpty() && materialize()) {
        m_chars += kept.size();
        m_cursor.insertText(kept, boundedCharFormat(format));
    }
    if (last)
        cut();
}

void BoundedDocumentBuilder::image(const QTextImageFormat& format)
{
    if (m_stopped)
        return;
    const QString name = format.name();
    if (QUrl(name).scheme() != QLatin1String("https"))
        return; // never loaded: it would stand as an empty box
    if (++m_imageCount > HtmlBodyBounds::kMaxImages) {
        m_cut = true;
        return;
    }
    if (!materialize())
        return;
    m_images[name].append(m_cursor.position());
    m_cursor.insertImage(boundedImageFormat(format));
}

void BoundedDocumentBuilder::beginFrame(const QTextFrameFormat&)
{
    // Frames other than tables hold nothing a notice needs but their blocks.
    m_stack.push_back(Container{Kind::flattened});
    ++m_flattenedDepth;
}

void BoundedDocumentBuilder::beginTable(int rows, int columns, const QTextTableFormat& format)
{
    const qint64 grid = qint64(std::max(rows, 0)) * std::max(columns, 0);
    const bool keep = !m_stopped && !isFlattened() && m_tableDepth < HtmlBodyBounds::kMaxTableDepth
            && rows >= 1 && columns >= 1 && rows <= HtmlBodyBounds::kMaxTableRows
            && columns <= HtmlBodyBounds::kMaxTableColumns && m_cells + grid <= HtmlBodyBounds::kMaxTableCells
            && m_blocks + grid <= HtmlBodyBounds::kMaxBlocks;
    if (!keep || !materialize()) {
        if (!m_stopped)
            m_cut = true;
        m_stack.push_back(Container{Kind::flattened});
        ++m_flattenedDepth;
        return;
    }
    QTextTable* table = m_cursor.insertTable(rows, columns, boundedTableFormat(format, columns));
    m_cells += int(grid);
    m_blocks += int(grid);
    ++m_tableDepth;
    m_stack.push_back(Container{Kind::table, table, rows, columns});
    m_firstBlockFree = true;
    m_firstBlockOfCell = true;
}

void BoundedDocumentBuilder::cell(int row, int column, int rowSpan, int columnSpan,
        const QTextTableCellFormat& format)
{
    if (m_stopped)
        return;
    const Container& container = m_stack.back();
    if (container.kind != Kind::table) {
        m_pending = false; // a flattened cell starts a block of its own when it has content
        return;
    }
    if (row < 0 || column < 0 || row >= container.rows || column >= container.columns)
        return;
    const int rows = std::clamp(rowSpan, 1, container.rows - row);
    const int columns = std::clamp(columnSpan, 1, container.columns - column);
    if (rows > 1 || columns > 1)
        container.table->mergeCells(row, column, rows, columns);
    QTextTableCell cell = container.table->cellAt(row, column);
    if (!cell.isValid())
        return;
    cell.setFormat(boundedCellFormat(format));
    m_cursor = cell.firstCursorPosition();
    m_firstBlockFree = true;
    m_firstBlockOfCell = true;
    m_pending = false;
}

void BoundedDocumentBuilder::endFrame()
{
    if (m_stack.size() <= 1)
        return; // the root never ends
    const Container container = m_stack.back();
    m_stack.pop_back();
    m_pending = false;
    if (container.kind == Kind::flattened) {
        --m_flattenedDepth;
        return;
    }
    --m_tableDepth;
    // On in the block that follows the table, which Qt always makes.
    m_cursor.setPosition(container.table->lastPosition() + 1);
    m_firstBlockFree = true;
    m_firstBlockOfCell = false;
}

} // namespace ravix
