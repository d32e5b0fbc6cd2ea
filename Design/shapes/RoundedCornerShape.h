#pragma once

#include "Design/tokens/LinearGradientData.h"

#include <QColor>
#include <QQuickPaintedItem>
#include <QVariant>

namespace ravix {

// Draws a RoundedCorner: fill (colour, or a gradient that replaces it) and stroke (likewise), the path laid
// `inset` inside the item. An outline centred on a box's edge is this item grown by w/2 on every side with
// inset w/2, so the outline never changes the box's layout.
class RoundedCornerShape : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal radius MEMBER m_radius NOTIFY shapeChanged FINAL)
    Q_PROPERTY(int corners MEMBER m_corners NOTIFY shapeChanged FINAL) // Corner raw value, default all
    Q_PROPERTY(qreal inset MEMBER m_inset NOTIFY shapeChanged FINAL)
    Q_PROPERTY(QColor fillColor MEMBER m_fillColor NOTIFY shapeChanged FINAL) // transparent: no fill
    Q_PROPERTY(QVariant fillGradient MEMBER m_fillGradient NOTIFY shapeChanged FINAL)
    Q_PROPERTY(QColor strokeColor MEMBER m_strokeColor NOTIFY shapeChanged FINAL)
    Q_PROPERTY(QVariant strokeGradient MEMBER m_strokeGradient NOTIFY shapeChanged FINAL)
    Q_PROPERTY(qreal strokeWidth MEMBER m_strokeWidth NOTIFY shapeChanged FINAL) // 0: no stroke

public:
    explicit RoundedCornerShape(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;

signals:
    void shapeChanged();

private:
    qreal m_radius = 0;
    int m_corners = 15;
    qreal m_inset = 0;
    QColor m_fillColor = Qt::transparent;
    QVariant m_fillGradient;
    QColor m_strokeColor = Qt::transparent;
    QVariant m_strokeGradient;
    qreal m_strokeWidth = 0;
};

// Draws the strips of an EdgeBorder in one colour. `edges` holds Edge values (0 top, 1 leading, 2 bottom,
// 3 trailing).
class EdgeBorderShape : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal borderWidth MEMBER m_width NOTIFY shapeChanged FINAL)
    Q_PROPERTY(QList<int> edges MEMBER m_edges NOTIFY shapeChanged FINAL)
    Q_PROPERTY(QColor color MEMBER m_color NOTIFY shapeChanged FINAL)

public:
    explicit EdgeBorderShape(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;

signals:
    void shapeChanged();

private:
    qreal m_width = 0;
    QList<int> m_edges;
    QColor m_color = Qt::black;
};

} // namespace ravix
