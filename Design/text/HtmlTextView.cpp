#include "Design/text/HtmlTextView.h"

#include "Design/common/DesignLog.h"
#include "Design/images/KitNetwork.h"
#include "Design/images/RemoteImage.h"
#include "Design/text/bounds/HtmlBodyBounds.h"
#include "Design/text/bounds/HtmlBoundsProcess.h"
#include "Design/text/bounds/TextStructureStream.h"
#include "platform/async/OffThread.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QQuickWindow>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextTable>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <utility>

namespace ravix {

namespace {

// What the markup declared, kept in the format: an image's size, a table's width and column widths.
constexpr int kDeclaredSize = QTextFormat::UserProperty + 1;
constexpr int kDeclaredWidth = QTextFormat::UserProperty + 2;
constexpr int kDeclaredColumns = QTextFormat::UserProperty + 3;

// How far past its line a line's glyphs may be drawn in a band: a letter with as many combining marks as
// the bounds keep, stacked.
constexpr qreal kGlyphReach = 160;

} // namespace

// Resources come only from the view: https images through RemoteImage, nothing else (no files, no style
// sheets, no other schemes). Every image starts as a transparent point: Qt's engine reads an image it got
// nothing for straight from the file system, which a page must never make it do. A document built on
// another thread has no view until the view takes it over.
class HtmlTextView::Document : public QTextDocument
{
public:
    explicit Document(HtmlTextView* view)
        : m_view(view)
    {
    }

    void setView(HtmlTextView* view) { m_view = view; }

protected:
    QVariant loadResource(int type, const QUrl& name) override
    {
        if (type != QTextDocument::ImageResource)
            return QString();
        if (m_view && KitNetworkAccessManager::isAllowedRemoteUrl(name))
            m_view->requestImage(name);
        static const QImage nothing = [] {
            QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            return image;
        }();
        return nothing;
    }

private:
    HtmlTextView* m_view;
};

namespace {

// The image as it is drawn within `available` wide (HtmlTextView::fittedImageSize).
QImage fittedTo(const QImage& image, qreal available)
{
    const QSize size = HtmlTextView::fittedImageSize({}, image.size(), available).toSize();
    return !size.isEmpty() && size != image.size()
            ? image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            : image;
}

// Each of `positions`, where one image stands, gets the size fittedImageSize gives it, from the size the
// markup declared there and the image's own (`natural`, empty before it arrives).
void fitImageFormats(QTextDocument& document, const QList<int>& positions, QSize natural, qreal column)
{
    for (const int position : positions) {
        QTextCursor cursor(&document);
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
        const QSizeF size = HtmlTextView::fittedImageSize(format.property(kDeclaredSize).toSizeF(),
                QSizeF(natural), column);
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
void fitTables(QTextDocument& document, qreal available)
{
    std::vector<QTextFrame*> frames{document.rootFrame()};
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

// Qt's line breaking gives a line the height of an inline image that does not fit on it and goes on to
// the next line: the text before the image sinks to the middle of that height, far from the text above
// it. An image that starts a line after text of its own block gets a line break of its own before it,
// which leaves the text's line as tall as its text.
void breakBeforeWrappedImages(QTextDocument& document, QHash<QUrl, QList<int>>& imagePositions)
{
    const auto wrapped = [&document](int position) {
        const QTextBlock block = document.findBlock(position);
        const int inBlock = position - block.position();
        if (inBlock == 0 || !block.layout() || document.characterAt(position - 1) == QChar::LineSeparator)
            return false;
        const QTextLine line = block.layout()->lineForTextPosition(inBlock);
        return line.isValid() && line.lineNumber() > 0 && line.textStart() == inBlock;
    };
    // Each break changes the lines after it: one at a time, at most one per image.
    for (bool broke = true; broke;) {
        broke = false;
        document.documentLayout()->documentSize(); // lays out what changed
        for (auto it = imagePositions.cbegin(); it != imagePositions.cend() && !broke; ++it) {
            for (const int position : it.value()) {
                if (!wrapped(position))
                    continue;
                QTextCursor cursor(&document);
                cursor.setPosition(position);
                cursor.insertText(QString(QChar::LineSeparator),
                        document.findBlock(position - 1).charFormat());
                for (QList<int>& positions : imagePositions)
                    for (int& standing : positions)
                        standing += standing >= position ? 1 : 0;
                broke = true;
                break;
            }
        }
    }
}

} // namespace

// One band of the view, drawn as a texture of its own. It exists only from its turn on: the window draws
// every item it has in its next frame, hidden or not.
class HtmlTextView::Band : public QQuickPaintedItem
{
public:
    explicit Band(HtmlTextView* view)
        : QQuickPaintedItem(view)
        , m_view(view)
    {
        setAcceptedMouseButtons(Qt::NoButton);
        setAntialiasing(true);
    }

    void paint(QPainter* painter) override { m_view->draw(painter, QRectF(position(), size())); }

private:
    HtmlTextView* m_view;
};

// A body built and laid out away from the window's thread, handed over to it.
struct HtmlTextView::Built
{
    std::unique_ptr<Document> document;
    QHash<QUrl, QList<int>> imagePositions;
    QSet<QUrl> imagesPlaced; // of the view's images at the start of the build
    bool structureCut = false;
    bool unreadable = false;
};

HtmlTextView::HtmlTextView(QQuickItem* parent)
    : QQuickItem(parent)
    , m_document(std::make_unique<Document>(this))
{
    setAcceptedMouseButtons(Qt::NoButton);
    // Images that arrive together are placed together, once the loop has delivered them all.
    m_placeArrived.setSingleShot(true);
    m_placeArrived.setInterval(0);
    connect(&m_placeArrived, &QTimer::timeout, this, &HtmlTextView::placeArrivedImages);
    watchFrames(window());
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
    m_boundsSourceCut = m_bounds->isSourceCut();
    m_bounds->deleteLater();
    m_bounds = nullptr;
    m_structure = structure;
    buildApart();
}

void HtmlTextView::buildApart()
{
    const int build = ++m_builds;
    const qreal width = textWidth();
    m_builtWidth = width;
    auto building = platform::runOffThread([structure = m_structure, page = m_page, width, images = m_images,
                                                   target = thread()]() {
        Built built;
        built.document = std::make_unique<Document>(nullptr);
        QTextDocument& document = *built.document;
        document.setDocumentMargin(0);
        document.setDefaultFont(page.font.font());
        QTextOption option = document.defaultTextOption();
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        document.setDefaultTextOption(option);
        BoundedDocumentBuilder builder(document);
        if (!readTextStructure(structure, builder, built.structureCut)) {
            document.clear();
            built.unreadable = true;
        } else {
            // Qt's engine does not hand the body's line height down to the blocks: set it on every block
            // that has none of its own (at least, so larger text never overlaps).
            QTextCursor cursor(&document);
            for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
                QTextBlockFormat format = block.blockFormat();
                if (format.lineHeightType() != QTextBlockFormat::SingleHeight)
                    continue;
                format.setLineHeight(page.font.lineHeight, QTextBlockFormat::MinimumHeight);
                cursor.setPosition(block.position());
                cursor.setBlockFormat(format);
            }
            for (auto it = builder.images().constBegin(); it != builder.images().constEnd(); ++it)
                built.imagePositions[QUrl(it.key())] += it.value();
            for (auto it = images.constBegin(); it != images.constEnd(); ++it) {
                document.addResource(QTextDocument::ImageResource, it.key(), fittedTo(it.value(), width));
                built.imagesPlaced.insert(it.key());
            }
            for (auto it = built.imagePositions.constBegin(); it != built.imagePositions.constEnd(); ++it)
                fitImageFormats(document, it.value(), images.value(it.key()).size(), width);
            fitTables(document, width);
            document.setTextWidth(width);
            breakBeforeWrappedImages(document, built.imagePositions);
        }
        built.document->moveToThread(target);
        return built;
    });
    adoptWhenBuilt(std::move(building), build);
}

QCoro::Task<> HtmlTextView::adoptWhenBuilt(QCoro::Task<Built> building, int build)
{
    const QPointer<HtmlTextView> self(this);
    Built built = co_await std::move(building);
    if (!self || build != self->m_builds)
        co_return; // a later build replaces it
    self->adopt(std::move(built));
}

void HtmlTextView::adopt(Built built)
{
    if (built.unreadable) {
        m_structure.clear();
        fail(QStringLiteral("the bounded body does not read back"));
        return;
    }
    const bool first = !m_ready;
    m_document = std::move(built.document);
    m_document->setView(this);
    m_imagePositions = std::move(built.imagePositions);
    // Images that arrived while it was built are placed now.
    m_arrived.clear();
    for (auto it = m_images.constBegin(); it != m_images.constEnd(); ++it)
        if (!built.imagesPlaced.contains(it.key()))
            m_arrived.append(it.key());
    m_ready = true;
    setCutParts(m_boundsSourceCut || built.structureCut, m_heightCut);
    measure();
    if (!m_arrived.isEmpty())
        m_placeArrived.start();
    if (textWidth() != m_builtWidth)
        buildApart(); // the width changed while it was built
    if (!first)
        return;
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
        // Decoded at the size it is drawn at (the width, when the view has one, and the height bound), so
        // that placing it scales nothing here.
        const int width = int(textWidth());
        fetch->setDecodedBound(width >= 16 ? std::min(width, kMaxImageWidth) : kMaxImageWidth,
                kMaxImagePixels, int(kMaxImageHeight));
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
    return fittedTo(image, textWidth());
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

// Only the places the arrived images stand are laid out again, not the whole body.
void HtmlTextView::placeArrivedImages()
{
    if (m_arrived.isEmpty())
        return;
    for (const QUrl& url : std::exchange(m_arrived, {})) {
        const QImage& image = m_images.value(url);
        m_document->addResource(QTextDocument::ImageResource, url, fitted(image));
        fitImageFormats(*m_document, m_imagePositions.value(url), image.size(), textWidth());
        for (const int position : m_imagePositions.value(url))
            m_document->markContentsDirty(position, 1);
    }
    breakBeforeWrappedImages(*m_document, m_imagePositions);
    measure();
    emit pendingImagesChanged();
}

void HtmlTextView::relayout()
{
    if (!m_ready)
        return;
    // A body is laid out again where it is built, away from this thread.
    if (!m_structure.isEmpty() && !m_failed) {
        if (textWidth() != m_builtWidth)
            buildApart();
        return;
    }
    m_document->setTextWidth(textWidth());
    measure();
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
    repaint();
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
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        layBands();
    if (newGeometry.width() != oldGeometry.width())
        relayout();
}

void HtmlTextView::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickItem::itemChange(change, value);
    if (change != ItemSceneChange)
        return;
    watchFrames(value.window);
    repaint();
}

// Before each frame is taken over, the waiting bands in the window are drawn, or else the first other
// one: a band per frame until none waits.
void HtmlTextView::watchFrames(QQuickWindow* window)
{
    disconnect(m_frames);
    if (window)
        m_frames = connect(window, &QQuickWindow::afterAnimating, this, [this] { drawWaitingBands(true); });
}

void HtmlTextView::layBands()
{
    const qreal drawn = std::min(height(), kMaxContentHeight);
    const auto count = width() > 0 && drawn > 0 ? size_t(std::ceil(drawn / kBandHeight)) : 0;
    while (m_bands.size() > count) {
        delete m_bands.back();
        m_bands.pop_back();
    }
    m_bands.resize(count, nullptr);
    m_bandWaiting.resize(count, true);
    repaint();
}

QRectF HtmlTextView::bandArea(size_t band) const
{
    const qreal top = qreal(band) * kBandHeight;
    return {0, top, width(), std::min(kBandHeight, std::min(height(), kMaxContentHeight) - top)};
}

void HtmlTextView::repaint()
{
    std::fill(m_bandWaiting.begin(), m_bandWaiting.end(), true);
    m_waitingBands = int(m_bandWaiting.size());
    drawWaitingBands(false);
    if (m_waitingBands > 0 && window())
        window()->update(); // a frame, before which the next band is drawn
}

void HtmlTextView::drawWaitingBands(bool oneMore)
{
    if (m_waitingBands == 0)
        return;
    const QRectF shown = shownArea();
    const auto draw = [this](size_t band) {
        if (!m_bands[band])
            m_bands[band] = new Band(this);
        const QRectF area = bandArea(band);
        m_bands[band]->setPosition(area.topLeft());
        m_bands[band]->setSize(area.size());
        m_bands[band]->update();
        m_bandWaiting[band] = false;
        --m_waitingBands;
    };
    std::optional<size_t> next;
    bool drewShown = false;
    for (size_t band = 0; band < m_bands.size(); ++band) {
        if (!m_bandWaiting[band])
            continue;
        if (shown.intersects(bandArea(band))) {
            draw(band);
            drewShown = true;
            continue;
        }
        delete std::exchange(m_bands[band], nullptr); // out of sight, made again on its turn
        next = next ? next : band;
    }
    if (oneMore && next && !drewShown)
        draw(*next);
}

// The part of the view that the window shows, within every clipping item around it.
QRectF HtmlTextView::shownArea() const
{
    if (!window())
        return {};
    QRectF area(0, 0, width(), height());
    for (const QQuickItem* up = parentItem(); up; up = up->parentItem())
        if (up->clip())
            area &= mapRectFromItem(up, QRectF(0, 0, up->width(), up->height()));
    return area & mapRectFromScene(QRectF(QPointF(0, 0), window()->size()));
}

void HtmlTextView::draw(QPainter* painter, const QRectF& area) const
{
    if (!m_ready)
        return; // drawing would lay out the document before it is built
    painter->translate(m_page.marginHorizontal - area.x(), m_page.marginVertical - area.y());
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, QColor(m_page.color));
    // Lines near the area are drawn too: their glyphs may reach past the line (marks stacked on a letter).
    const QRectF body(0, 0, textWidth(), std::min(height(), kMaxContentHeight) - 2 * m_page.marginVertical);
    context.clip = body
            & area.translated(-m_page.marginHorizontal, -m_page.marginVertical)
                      .adjusted(0, -kGlyphReach, 0, kGlyphReach);
    if (context.clip.isEmpty())
        return; // an empty clip would draw everything
    m_document->documentLayout()->draw(painter, context);
}

} // namespace ravix
