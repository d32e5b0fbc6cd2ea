#include "Design/shapes/RoundedCorner.h"

namespace ravix {

namespace {

// A quarter circle of radius r around `centre`, from `startAngle` sweeping `sweep` degrees (Qt's angles:
// counter-clockwise on screen); radius 0 is the sharp corner point.
void addCorner(QPainterPath& path, QPointF centre, qreal r, qreal startAngle, qreal sweep)
{
    if (r <= 0) {
        path.lineTo(centre);
        return;
    }
    path.arcTo(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), startAngle, sweep);
}

} // namespace

QPainterPath RoundedCorner::path(const QRectF& rect) const
{
    const qreal tl = corner.contains(Corner::topLeft()) ? radius : 0;
    const qreal tr = corner.contains(Corner::topRight()) ? radius : 0;
    const qreal bl = corner.contains(Corner::bottomLeft()) ? radius : 0;
    const qreal br = corner.contains(Corner::bottomRight()) ? radius : 0;

    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.moveTo(rect.left() + tl, rect.top());
    path.lineTo(rect.right() - tr, rect.top());
    addCorner(path, {rect.right() - tr, rect.top() + tr}, tr, 90, -90);
    path.lineTo(rect.right(), rect.bottom() - br);
    addCorner(path, {rect.right() - br, rect.bottom() - br}, br, 0, -90);
    path.lineTo(rect.left() + bl, rect.bottom());
    addCorner(path, {rect.left() + bl, rect.bottom() - bl}, bl, 270, -90);
    path.lineTo(rect.left(), rect.top() + tl);
    addCorner(path, {rect.left() + tl, rect.top() + tl}, tl, 180, -90);
    path.closeSubpath();
    return path;
}

} // namespace ravix
