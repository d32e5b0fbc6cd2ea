#include "Design/text/HtmlTextView.h"

#include "Design/text/HtmlBodyBounds.h"
#include "Design/images/KitNetwork.h"
#include "Design/images/RemoteImage.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace ravix {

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
    // The page's body rule, in the terms Qt's engine understands; margins are the view's own.
    m_document->setDefaultStyleSheet(
            QStringLiteral("body { color: %1; line-height: %2px; }")
                    .arg(page.color, HtmlPageBuilder::numberText(page.font.lineHeight)));
    HtmlBodyBounds bounded = HtmlBodyBounds::apply(page.htmlStr);
    m_sourceCut = bounded.isCut;
    m_document->setHtml(bounded.html);
    // Qt's engine does not hand the body's line height down to the blocks: set it on every block that has
    // none of its own (at least, so larger text never overlaps).
    QTextCursor cursor(m_document.get());
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        if (format.lineHeightType() != QTextBlockFormat::SingleHeight)
            continue;
        format.setLineHeight(page.font.lineHeight, QTextBlockFormat::MinimumHeight);
        cursor.setPosition(block.position());
        cursor.setBlockFormat(format);
    }
    relayout();
    if (m_sourceCut)
        emit isCutChanged();
}

QString HtmlTextView::plainText() const
{
    return m_document->toPlainText();
}

qreal HtmlTextView::textWidth() const
{
    return std::max<qreal>(1, width() - 2 * m_page.marginHorizontal);
}

void HtmlTextView::requestImage(const QUrl& url)
{
    if (m_requested.contains(url))
        return;
    m_requested.insert(url);
    auto* fetch = new RemoteImage(url, RemoteImage::defaultByteLimit, RemoteImage::defaultPixelLimit, this);
    m_fetches.insert(url, fetch);
    connect(fetch, &RemoteImage::finished, this, [this, url, fetch](const QImage& image) {
        m_fetches.remove(url);
        fetch->deleteLater();
        imageArrived(url, image);
        emit pendingImagesChanged();
    });
    // Started from the event loop: the engine asks while it lays out.
    QMetaObject::invokeMethod(
            fetch, [fetch] { fetch->start(); }, Qt::QueuedConnection);
    emit pendingImagesChanged();
}

void HtmlTextView::imageArrived(const QUrl& url, const QImage& image)
{
    if (image.isNull())
        return;
    m_images.insert(url, image);
    relayout();
}

void HtmlTextView::relayout()
{
    if (!m_loaded)
        return;
    const qreal available = textWidth();
    for (auto it = m_images.constBegin(); it != m_images.constEnd(); ++it) {
        const QImage& original = it.value();
        const QImage fitted = original.width() > available
                ? original.scaledToWidth(int(available), Qt::SmoothTransformation)
                : original;
        m_document->addResource(QTextDocument::ImageResource, it.key(), fitted);
    }
    m_document->setTextWidth(available);
    m_document->markContentsDirty(0, m_document->characterCount());
    const qreal laidOut = m_document->size().height() + 2 * m_page.marginVertical;
    const qreal height = std::min(laidOut, kMaxContentHeight);
    const bool heightCut = laidOut > kMaxContentHeight;
    if (heightCut != m_heightCut) {
        const bool wasCut = isCut();
        m_heightCut = heightCut;
        if (wasCut != isCut())
            emit isCutChanged();
    }
    if (!qFuzzyCompare(height, m_contentHeight)) {
        m_contentHeight = height;
        emit contentHeightChanged();
    }
    update();
}

void HtmlTextView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.width() != oldGeometry.width())
        relayout();
}

void HtmlTextView::paint(QPainter* painter)
{
    painter->translate(m_page.marginHorizontal, m_page.marginVertical);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, QColor(m_page.color));
    context.clip =
            QRectF(0, 0, textWidth(), std::min(height(), kMaxContentHeight) - 2 * m_page.marginVertical);
    m_document->documentLayout()->draw(painter, context);
}

} // namespace ravix
