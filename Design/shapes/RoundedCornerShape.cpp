/*
 * Paints two Quick items from the paths of RoundedCorner and EdgeBorder. The properties of each
 * item share one change signal, which its constructor ties to update(), so a changed value leads
 * to a later repaint that reads the members afresh.
 */
#include "Design/shapes/RoundedCornerShape.h"

#include "Design/shapes/EdgeBorder.h"
#include "Design/shapes/RoundedCorner.h"

#include <QPainter>

namespace ravix {

namespace {

// A variant that yields gradient data decides alone: an empty gradient gives no brush and does not
// fall back to the colour.
QBrush brushFor(const QColor& color, const QVariant& gradient, const QRectF& box)
{
    if (const auto data = LinearGradientData::fromVariant(gradient)) {
        if (data->isEmpty())
            return Qt::NoBrush;
        return QBrush(data->gradient(box));
    }
    if (!color.isValid() || color.alpha() == 0)
        return Qt::NoBrush;
    return QBrush(color);
}

} // namespace

RoundedCornerShape::RoundedCornerShape(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &RoundedCornerShape::shapeChanged, this, [this] { update(); });
}

void RoundedCornerShape::paint(QPainter* painter)
{
    // A 102 by 52 item with inset 1 leaves a 100 by 50 box, and a stroke of 2 centred on its path
    // ends at the item's edge.
    const QRectF box = boundingRect().adjusted(m_inset, m_inset, -m_inset, -m_inset);
    if (box.width() <= 0 || box.height() <= 0)
        return;
    const QPainterPath path = RoundedCorner{m_radius, Corner{m_corners}}.path(box);
    painter->setRenderHint(QPainter::Antialiasing);
    const QBrush fill = brushFor(m_fillColor, m_fillGradient, box);
    if (fill.style() != Qt::NoBrush)
        painter->fillPath(path, fill);
    const QBrush stroke = brushFor(m_strokeColor, m_strokeGradient, box);
    if (m_strokeWidth > 0 && stroke.style() != Qt::NoBrush) {
        QPen pen(stroke, m_strokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter->strokePath(path, pen);
    }
}

EdgeBorderShape::EdgeBorderShape(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    connect(this, &EdgeBorderShape::shapeChanged, this, [this] { update(); });
}

void EdgeBorderShape::paint(QPainter* painter)
{
    EdgeBorder border{m_width, {}};
    for (const int edge : std::as_const(m_edges)) {
        // Other numbers are skipped, as Edge has no enumerator for them.
        if (edge >= 0 && edge <= 3)
            border.edges << static_cast<Edge>(edge);
    }
    painter->fillPath(border.path(boundingRect()), m_color);
}

} // namespace ravix
