#include "Design/text/HtmlTextView.h"

#include "Design/common/DesignLog.h"
#include "Design/images/KitNetwork.h"
#include "Design/images/RemoteImage.h"
#include "Design/text/bounds/HtmlBodyBounds.h"
#include "Design/text/bounds/HtmlBoundsProcess.h"
#include "Design/text/bounds/TextStructureStream.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextTable>

#include <algorithm>
#include <utility>

namespace ravix {

namespace {

// What the markup declared, kept in the format: an image's size, a table's width and column widths.
constexpr int kDeclaredSize = QTextFormat::UserProperty + 1;
constexpr int kDeclaredWidth = QTextFormat::UserProperty + 2;
constexpr int kDeclaredColumns = QTextFormat::UserProperty + 3;

} // namespace

// Resources come only from the view: https images through RemoteImage, nothing else (no files, no style
// sheets, no other schemes). Every image starts as a transparent point: Qt's engine reads an image it got
// nothing for straight from the file system, which a page must never make it do.
class HtmlTextView::Document : public QTextDocument
{
public:
    explicit Document(HtmlTextView& view)
        : m_view(view)
    {
    }

protected:
    QVariant loadResource(int type, const QUrl& name) override
    {
        if (type != QTextDocument::ImageResource)
            return QString();
        if (KitNetworkAccessManager::isAllowedRemoteUrl(name))
            m_view.requestImage(name);
        static const QImage nothing = [] {
            QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            return image;
        }();
        return nothing;
    }

private:
    HtmlTextView& m_view;
};

HtmlTextView::HtmlTextView(QQuickItem* parent)
    : QQuickPaintedItem(parent)
    , m_document(std::make_unique<Document>(*this))
{
    setAcceptedMouseButtons(Qt::NoButton);
    setAntialiasing(true);
    // Images that arrive together are placed together, once the loop has delivered them all.
    m_placeArrived.setSingleShot(true);
    m_placeArrived.setInterval(0);
    connect(&m_placeArrived, &QTimer::timeout, this, &HtmlTextView::placeArrivedImages);
}

HtmlTextView::~HtmlTextView() = default;

void HtmlTextView::load(const QString& htmlStr, const QVariant& font, const QColor& color, qreal margin,
        const QVariant& marginHorizontal, const QVariant& marginVertical)
{
    const auto optional = [](const QVariant& value) -> std::optional<qreal> {
        bool ok = false;
        const qreal number = value.toReal(&ok);
        return ok && !value.isNull() ? std::optional<qreal>(number) : std::nullopt;
    };
    load(HtmlContentPage::make(htmlStr, FontData::fromVariant(font).value_or(FontData()), color, margin,
            optional(marginHorizontal), optional(marginVertical)));
}

void HtmlTextView::load(const HtmlContentPage& page)
{
    if (m_loaded)
        return;
    m_loaded = true;
    m_page = page;
    m_document->setDocumentMargin(0);
    m_document->setDefaultFont(page.font.font());
    QTextOption option = m_document->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_document->setDefaultTextOption(option);
    // The margins alone until the body is built. Nothing lays the document out before: each change to a
    // document that has a layout lays out again, which makes building one quadratic.
    m_contentHeight = 2 * page.marginVertical;
    emit contentHeightChanged();
    m_bounds = new HtmlBoundsProcess(this);
    connect(m_bounds, &HtmlBoundsProcess::bounded, this, &HtmlTextView::build);
    connect(m_bounds, &HtmlBoundsProcess::failed, this, &HtmlTextView::fail);
    m_bounds->start(HtmlBodyBounds::markupOf(page.htmlStr));
}

void HtmlTextView::build(const QByteArray& structure)
{
    const bool sourceCut = m_bounds->isSourceCut();
    m_bounds->deleteLater();
    m_bounds = nullptr;
    BoundedDocumentBuilder builder(*m_document);
    bool structureCut = false;
    if (!readTextStructure(structure, builder, structureCut)) {
        m_document->clear();
        fail(QStringLiteral("the bounded body does not read back"));
        return;
    }
    // Qt's engine does not hand the body's line height down to the blocks: set it on every block that has
    // none of its own (at least, so larger text never overlaps).
    QTextCursor cursor(m_document.get());
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        if (format.lineHeightType() != QTextBlockFormat::SingleHeight)
            continue;
        format.setLineHeight(m_page.font.lineHeight, QTextBlockFormat::MinimumHeight);
        cursor.setPosition(block.position());
        cursor.setBlockFormat(format);
    }
    for (auto it = builder.images().constBegin(); it != builder.images().constEnd(); ++it)
        m_imagePositions[QUrl(it.key())] += it.value();
    m_ready = true;
    setCutParts(sourceCut || structureCut, m_heightCut);
    relayout();
    // The body's images are fetched at once (the layout asks for those it reaches as well).
    for (auto it = m_imagePositions.constBegin(); it != m_imagePositions.constEnd(); ++it)
        if (KitNetworkAccessManager::isAllowedRemoteUrl(it.key()))
            requestImage(it.key());
    emit isReadyChanged();
}

void HtmlTextView::fail(const QString& reason)
{
    if (m_bounds) {
        m_bounds->deleteLater();
        m_bounds = nullptr;
    }
    qCWarning(lcDesign).noquote() << "a notice body cannot be shown:" << reason;
    m_failed = true;
    m_ready = true;
    relayout();
    emit isCutChanged();
    emit isReadyChanged();
}

QString HtmlTextView::plainText() const
{
    return m_document->toPlainText();
}

QRectF HtmlTextView::textRect(const QString& text) const
{
    const QTextCursor found = m_document->find(text);
    if (found.isNull())
        return {};
    QAbstractTextDocumentLayout* layout = m_document->documentLayout();
    const auto corner = [&](int position) {
        const QTextBlock block = m_document->findBlock(position);
        const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
        if (!line.isValid())
            return QRectF();
        const QPointF origin = layout->blockBoundingRect(block).topLeft() + line.position();
        return QRectF(origin.x() + line.cursorToX(position - block.position()), origin.y(), 0, line.height());
    };
    const QRectF start = corner(found.selectionStart());
    const QRectF end = corner(found.selectionEnd());
    if (start.isNull() || end.isNull())
        return {};
    return start.united(end).translated(m_page.marginHorizontal, m_page.marginVertical);
}

qreal HtmlTextView::textWidth() const
{
    return std::max<qreal>(1, width() - 2 * m_page.marginHorizontal);
}

void HtmlTextView::requestImage(const QUrl& url)
{
    if (m_requested.contains(url) || !m_imagePositions.contains(url))
        return; // only what the bounded body shows
    m_requested.insert(url);
    m_waiting.append(url);
    // Started from the event loop: the engine asks while it lays out.
    QMetaObject::invokeMethod(this, &HtmlTextView::startWaitingImages, Qt::QueuedConnection);
    emit pendingImagesChanged();
}

void HtmlTextView::startWaitingImages()
{
    while (!m_waiting.isEmpty() && m_fetches.size() < kMaxConcurrentImages) {
        const QUrl url = m_waiting.takeFirst();
        auto* fetch =
                new RemoteImage(url, RemoteImage::defaultByteLimit, RemoteImage::defaultPixelLimit, this);
        // Decoded at the width it is drawn at, when the view has one.
        const int width = int(textWidth());
        fetch->setDecodedBound(width >= 16 ? std::min(width, kMaxImageWidth) : kMaxImageWidth,
                kMaxImagePixels);
        fetch->setAdmission([budget = m_decodedPixels](qint64 pixels) {
            qint64 used = budget->load();
            do {
                if (used + pixels > kMaxBodyDecodedPixels)
                    return false;
            } while (!budget->compare_exchange_weak(used, used + pixels));
            return true;
        });
        m_fetches.insert(url, fetch);
        ++m_started;
        connect(fetch, &RemoteImage::finished, this, [this, url, fetch](const QImage& image) {
            m_fetches.remove(url);
            fetch->deleteLater();
            if (image.isNull() && fetch->wasLeftOut())
                leaveImageOut();
            imageArrived(url, image);
            startWaitingImages();
            emit pendingImagesChanged();
        });
        fetch->start();
    }
}

void HtmlTextView::imageArrived(const QUrl& url, const QImage& image)
{
    if (image.isNull())
        return;
    if (m_keptBytes + image.sizeInBytes() > kMaxBodyImageBytes) {
        leaveImageOut();
        return;
    }
    m_keptBytes += image.sizeInBytes();
    m_images.insert(url, image);
    m_arrived.append(url);
    m_placeArrived.start();
}

void HtmlTextView::leaveImageOut()
{
    ++m_imagesLeftOut;
    emit imagesLeftOutChanged();
}

QImage HtmlTextView::fitted(const QImage& image) const
{
    const QSize size = fittedImageSize({}, image.size(), textWidth()).toSize();
    return !size.isEmpty() && size != image.size()
            ? image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            : image;
}

QSizeF HtmlTextView::fittedImageSize(QSizeF declared, QSizeF natural, qreal column)
{
    const bool arrived = natural.width() > 0 && natural.height() > 0;
    const bool declaredBoth = declared.width() > 0 && declared.height() > 0;
    if (!arrived && !declaredBoth)
        return {};
    const qreal aspect = arrived ? natural.height() / natural.width() : declared.height() / declared.width();
    qreal width = declared.width() > 0 ? declared.width()
            : declared.height() > 0    ? declared.height() / aspect
                                       : natural.width();
    width = std::min(width, std::max<qreal>(column, 1));
    qreal height = width * aspect;
    if (height > kMaxImageHeight) {
        height = kMaxImageHeight;
        width = height / aspect;
    }
    return {std::max<qreal>(width, 1), std::max<qreal>(height, 1)};
}

// Each place `url` stands gets the size fittedImageSize gives it, from the size the markup declared there.
void HtmlTextView::fitImageFormats(const QUrl& url)
{
    const QImage image = m_images.value(url);
    for (const int position : m_imagePositions.value(url)) {
        QTextCursor cursor(m_document.get());
        cursor.setPosition(position);
        cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
        const QTextImageFormat current = cursor.charFormat().toImageFormat();
        if (!current.isValid())
            continue;
        QTextImageFormat format = current;
        if (!format.hasProperty(kDeclaredSize))
            format.setProperty(kDeclaredSize,
                    QSizeF(format.hasProperty(QTextFormat::ImageWidth) ? format.width() : 0,
                            format.hasProperty(QTextFormat::ImageHeight) ? format.height() : 0));
        const QSizeF size =
                fittedImageSize(format.property(kDeclaredSize).toSizeF(), QSizeF(image.size()), textWidth());
        if (size.isEmpty()) {
            format.clearProperty(QTextFormat::ImageWidth);
            format.clearProperty(QTextFormat::ImageHeight);
        } else {
            format.setWidth(size.width());
            format.setHeight(size.height());
        }
        if (format != current)
            cursor.setCharFormat(format);
    }
}

// A table declared wider than the text takes the text's width, its columns in the proportions declared:
// nothing of it stands past the edge. Narrower ones keep their widths.
void HtmlTextView::fitTables()
{
    const qreal available = textWidth();
    std::vector<QTextFrame*> frames{m_document->rootFrame()};
    while (!frames.empty()) {
        QTextFrame* frame = frames.back();
        frames.pop_back();
        const QList<QTextFrame*> children = frame->childFrames();
        frames.insert(frames.end(), children.begin(), children.end());
        auto* table = qobject_cast<QTextTable*>(frame);
        if (!table)
            continue;
        QTextTableFormat format = table->format();
        if (!format.hasProperty(kDeclaredWidth)) {
            format.setProperty(kDeclaredWidth, QVariant::fromValue(format.width()));
            format.setProperty(kDeclaredColumns, QVariant::fromValue(format.columnWidthConstraints()));
        }
        const QTextLength width = format.property(kDeclaredWidth).value<QTextLength>();
        const QList<QTextLength> columns = format.property(kDeclaredColumns).value<QList<QTextLength>>();
        qreal fixedColumns = 0;
        for (const QTextLength& column : columns)
            fixedColumns += column.type() == QTextLength::FixedLength ? column.rawValue() : 0;
        const bool tooWide = (width.type() == QTextLength::FixedLength && width.rawValue() > available)
                || fixedColumns > available;
        if (tooWide) {
            format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
            QList<QTextLength> shares;
            for (const QTextLength& column : columns)
                shares << (column.type() == QTextLength::FixedLength && fixedColumns > 0 ? QTextLength(
                                   QTextLength::PercentageLength, 100 * column.rawValue() / fixedColumns)
                                                                                         : column);
            format.setColumnWidthConstraints(shares);
        } else {
            format.setWidth(width);
            format.setColumnWidthConstraints(columns);
        }
        if (format != table->format())
            table->setFormat(format);
    }
}

// Only the places the arrived images stand are laid out again, not the whole body.
void HtmlTextView::placeArrivedImages()
{
    if (m_arrived.isEmpty())
        return;
    for (const QUrl& url : std::exchange(m_arrived, {})) {
        m_document->addResource(QTextDocument::ImageResource, url, fitted(m_images.value(url)));
        fitImageFormats(url);
        for (const int position : m_imagePositions.value(url))
            m_document->markContentsDirty(position, 1);
    }
    breakBeforeWrappedImages();
    measure();
    emit pendingImagesChanged();
}

void HtmlTextView::relayout()
{
    if (!m_ready)
        return;
    for (auto it = m_images.constBegin(); it != m_images.constEnd(); ++it)
        m_document->addResource(QTextDocument::ImageResource, it.key(), fitted(it.value()));
    if (!std::exchange(m_arrived, {}).isEmpty())
        emit pendingImagesChanged();
    for (auto it = m_imagePositions.constBegin(); it != m_imagePositions.constEnd(); ++it)
        fitImageFormats(it.key());
    fitTables();
    m_document->setTextWidth(textWidth());
    m_document->markContentsDirty(0, m_document->characterCount());
    breakBeforeWrappedImages();
    measure();
}

// Qt's line breaking gives a line the height of an inline image that does not fit on it and goes on to
// the next line: the text before the image sinks to the middle of that height, far from the text above
// it. An image that starts a line after text of its own block gets a line break of its own before it,
// which leaves the text's line as tall as its text.
void HtmlTextView::breakBeforeWrappedImages()
{
    const auto wrapped = [this](int position) {
        const QTextBlock block = m_document->findBlock(position);
        const int inBlock = position - block.position();
        if (inBlock == 0 || !block.layout() || m_document->characterAt(position - 1) == QChar::LineSeparator)
            return false;
        const QTextLine line = block.layout()->lineForTextPosition(inBlock);
        return line.isValid() && line.lineNumber() > 0 && line.textStart() == inBlock;
    };
    // Each break changes the lines after it: one at a time, at most one per image.
    for (bool broke = true; broke;) {
        broke = false;
        m_document->documentLayout()->documentSize(); // lays out what changed
        for (auto it = m_imagePositions.cbegin(); it != m_imagePositions.cend() && !broke; ++it) {
            for (const int position : it.value()) {
                if (!wrapped(position))
                    continue;
                QTextCursor cursor(m_document.get());
                cursor.setPosition(position);
                cursor.insertText(QString(QChar::LineSeparator),
                        m_document->findBlock(position - 1).charFormat());
                for (QList<int>& positions : m_imagePositions)
                    for (int& standing : positions)
                        standing += standing >= position ? 1 : 0;
                broke = true;
                break;
            }
        }
    }
}

void HtmlTextView::measure()
{
    const qreal laidOut = m_document->size().height() + 2 * m_page.marginVertical;
    const qreal height = std::min(laidOut, kMaxContentHeight);
    setCutParts(m_sourceCut, laidOut > kMaxContentHeight);
    if (!qFuzzyCompare(height, m_contentHeight)) {
        m_contentHeight = height;
        emit contentHeightChanged();
    }
    update();
}

void HtmlTextView::setCutParts(bool sourceCut, bool heightCut)
{
    const bool wasCut = isCut();
    m_sourceCut = sourceCut;
    m_heightCut = heightCut;
    if (wasCut != isCut())
        emit isCutChanged();
}

void HtmlTextView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.width() != oldGeometry.width())
        relayout();
}

void HtmlTextView::paint(QPainter* painter)
{
    if (!m_ready)
        return; // drawing would lay out the document before it is built
    painter->translate(m_page.marginHorizontal, m_page.marginVertical);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, QColor(m_page.color));
    context.clip =
            QRectF(0, 0, textWidth(), std::min(height(), kMaxContentHeight) - 2 * m_page.marginVertical);
    m_document->documentLayout()->draw(painter, context);
}

} // namespace ravix
