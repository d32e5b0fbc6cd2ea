/*
 * Makes a blurred shadow in software: render() draws the rounded shape as an alpha mask in device
 * pixels, blurs it along rows and columns, then tints it. paint() runs this whole chain at each
 * repaint and keeps no picture between calls.
 */
#include "Design/shapes/ShadowShape.h"

#include "Design/shapes/RoundedCorner.h"

#include <QPainter>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ravix {

namespace {

// One box blur of `box` pixels over the alpha channel, along rows (or columns).
void boxBlur(QImage& image, int box, bool rows)
{
    if (box < 2)
        return;
    const int width = image.width();
    const int height = image.height();
    const int lines = rows ? height : width;
    const int length = rows ? width : height;
    // Holds the unblurred values, because the loop overwrites pixels that the running sum must
    // still subtract.
    std::vector<int> line(length);
    for (int l = 0; l < lines; ++l) {
        const auto at = [&](int i) -> uchar& { return rows ? image.scanLine(l)[i] : image.scanLine(i)[l]; };
        for (int i = 0; i < length; ++i)
            line[i] = at(i);
        // The sum slides along the line: with box 3, pixel i averages i-1 to i+1. Pixels past the
        // ends count as zero while the divisor stays the same, so the shadow fades out there.
        int sum = 0;
        const int half = box / 2;
        for (int i = -half; i < box - half; ++i)
            sum += (i >= 0 && i < length) ? line[i] : 0;
        for (int i = 0; i < length; ++i) {
            at(i) = uchar(sum / box);
            const int out = i - half;
            const int in = i - half + box;
            sum += (in < length ? line[in] : 0) - (out >= 0 ? line[out] : 0);
        }
    }
}

} // namespace

ShadowShape::ShadowShape(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    connect(this, &ShadowShape::shapeChanged, this, [this] { update(); });
}

QImage ShadowShape::render(QSizeF size, qreal radius, int corners, qreal blurRadius, const QColor& color,
        qreal scale)
{
    const qreal margin = blurMargin(blurRadius);
    const QSize pixels((QSizeF(size.width() + 2 * margin, size.height() + 2 * margin) * scale).toSize());
    if (pixels.isEmpty())
        return {};
    QImage alpha(pixels, QImage::Format_Alpha8);
    alpha.fill(0);
    {
        // The inner block ends this painter before boxBlur writes to the same image's scan lines.
        QPainter painter(&alpha);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale, scale);
        const QPainterPath path =
                RoundedCorner{radius, Corner{corners}}.path(QRectF(QPointF(margin, margin), size));
        painter.fillPath(path, Qt::black);
    }
    // Three box blurs come close to a Gaussian whose spread is about half the radius.
    const int box = std::max(1, int(std::lround(blurRadius * scale / 1.5)));
    // Blur radius 6 at scale 2 gives a box of 8, so three passes reach at most 12 pixels, within
    // the margin of 14.
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(alpha, box, true);
        boxBlur(alpha, box, false);
    }
    QImage result(pixels, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.drawImage(0, 0, alpha);
    // SourceIn scales the colour by the coverage already drawn, so the colour's own alpha counts
    // too.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), color);
    painter.end();
    result.setDevicePixelRatio(scale);
    return result;
}

qreal ShadowShape::extent() const
{
    return blurMargin(m_blurRadius) + std::max(std::fabs(m_offsetX), std::fabs(m_offsetY));
}

void ShadowShape::paint(QPainter* painter)
{
    const qreal room = extent();
    const QSizeF shape(width() - 2 * room, height() - 2 * room);
    if (!m_color.isValid() || m_color.alpha() == 0 || shape.isEmpty())
        return;
    const qreal scale = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QImage image = render(shape, m_radius, m_corners, m_blurRadius, m_color, scale);
    const qreal margin = blurMargin(m_blurRadius);
    // The picture brings its own margin: blur radius 6 with offsets (2, 4) gives room 11 and
    // margin 7, so it starts at (6, 8).
    painter->drawImage(QPointF(room - margin + m_offsetX, room - margin + m_offsetY), image);
}

} // namespace ravix
