/*
 * Loads a picture by asset name or file URL and paints it into a Qt Quick item. setSource fills
 * either the SVG renderer or the raster image, never both, and the later steps ask which one is
 * set. Painting goes through an off-screen layer, where the tint can be applied without touching
 * what lies behind the item.
 */
#include "Design/images/AssetImage.h"

#include "Design/assets/AssetCatalog.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>
#include <QUrl>

namespace ravix {

AssetImage::AssetImage(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    // QML writes `tint` and `fillMode` straight into their members, so no setter runs; their
    // notify signal is what asks for a repaint.
    connect(this, &AssetImage::appearanceChanged, this, [this] { update(); });
}

AssetImage::~AssetImage() = default;

void AssetImage::setSource(const QString& source)
{
    if (source == m_source)
        return;
    m_source = source;
    // The old picture goes before the new one is loaded, so a failed load leaves isNull() true
    // instead of showing the previous picture.
    delete m_svg;
    m_svg = nullptr;
    m_image = QImage();

    QString path;
    const QUrl url(source);
    if (url.isLocalFile())
        path = url.toLocalFile();
    else if (const auto asset = AssetCatalog::imagePath(source))
        path = *asset;
    if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        m_svg = new QSvgRenderer(path, this);
        if (!m_svg->isValid()) {
            delete m_svg;
            m_svg = nullptr;
        }
    } else if (!path.isEmpty()) {
        m_image.load(path);
    }
    const QSizeF natural = m_svg ? QSizeF(m_svg->defaultSize()) : QSizeF(m_image.size());
    setImplicitSize(natural.width(), natural.height());
    // Also the notifier of `isNull`, so it must come after loading has finished.
    emit sourceChanged();
    update();
}

bool AssetImage::isNull() const
{
    return !m_svg && m_image.isNull();
}

QRectF AssetImage::targetRect(const QRectF& box, const QSizeF& natural, FillMode mode)
{
    if (mode == Stretch || natural.isEmpty())
        return box;
    // A 200×100 picture in a 100×100 box becomes 100×50, centred with 25 free above and below.
    const QSizeF fitted = natural.scaled(box.size(), Qt::KeepAspectRatio);
    return QRectF(box.center().x() - fitted.width() / 2, box.center().y() - fitted.height() / 2,
            fitted.width(), fitted.height());
}

void AssetImage::paint(QPainter* painter)
{
    if (isNull() || width() <= 0 || height() <= 0)
        return;
    const QSizeF natural = m_svg ? QSizeF(m_svg->defaultSize()) : QSizeF(m_image.size());
    const QRectF target = targetRect(boundingRect(), natural, m_fillMode);
    const qreal scale = window() ? window()->effectiveDevicePixelRatio() : 1.0;

    // Draw into a layer first: a template keeps only the picture's coverage, filled with the tint.
    QImage layer((target.size() * scale).toSize().expandedTo(QSize(1, 1)),
            QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, which would otherwise show through around the
    // shape.
    layer.fill(Qt::transparent);
    {
        QPainter layerPainter(&layer);
        layerPainter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        const QRectF layerRect(QPointF(0, 0), QSizeF(layer.size()));
        if (m_svg)
            m_svg->render(&layerPainter, layerRect);
        else
            layerPainter.drawImage(layerRect, m_image);
        if (m_tint.isValid()) {
            // SourceIn keeps the alpha already drawn and replaces the colour, so a half-covered
            // edge pixel gets the tint at half strength.
            layerPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            layerPainter.fillRect(layerRect, m_tint);
        }
    }
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, layer);
}

} // namespace ravix
