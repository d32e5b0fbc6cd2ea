/*
 * Builds one path of rectangles for the chosen edges of a box, measured inwards from each edge.
 */
#include "Design/shapes/EdgeBorder.h"

namespace ravix {

QPainterPath EdgeBorder::path(const QRectF& rect) const
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (const Edge edge : edges) {
        switch (edge) {
        case Edge::top:
            path.addRect(rect.left(), rect.top(), rect.width(), width);
            break;
        case Edge::leading:
            path.addRect(rect.left(), rect.top(), width, rect.height());
            break;
        case Edge::bottom:
            // QRectF's bottom() is top plus height, so a box 100 high at y 0 with width 2 gets its
            // strip from 98 to 100.
            path.addRect(rect.left(), rect.bottom() - width, rect.width(), width);
            break;
        case Edge::trailing:
            path.addRect(rect.right() - width, rect.top(), width, rect.height());
            break;
        }
    }
    return path;
}

} // namespace ravix
