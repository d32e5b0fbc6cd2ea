#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>

#include <cmath>

namespace ravix {

// A soft shadow of a RoundedCorner shape (`radius`, `corners`), offset by (`offsetX`, `offsetY`) and blurred
// by `blurRadius`, painted in `color`. The shape is the item's rectangle less `extent` on every side (the
// room the blur and the offsets need): lay it over the shape with margins of -extent. ShadowLayer uses it
// where the scene graph runs no shader effects.
class ShadowShape : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color MEMBER m_color NOTIFY shapeChanged FINAL)
    Q_PROPERTY(qreal blurRadius MEMBER m_blurRadius NOTIFY shapeChanged FINAL)
    Q_PROPERTY(qreal offsetX MEMBER m_offsetX NOTIFY shapeChanged FINAL)
    Q_PROPERTY(qreal offsetY MEMBER m_offsetY NOTIFY shapeChanged FINAL)
    Q_PROPERTY(qreal radius MEMBER m_radius NOTIFY shapeChanged FINAL)
    Q_PROPERTY(int corners MEMBER m_corners NOTIFY shapeChanged FINAL)
    Q_PROPERTY(qreal extent READ extent NOTIFY shapeChanged FINAL)

public:
    explicit ShadowShape(QQuickItem* parent = nullptr);

    // The shadow picture of a shape of `size`, with blurMargin(blurRadius) of room on every side.
    static qreal blurMargin(qreal blurRadius) { return std::ceil(blurRadius) + 1; }
    static QImage render(QSizeF size, qreal radius, int corners, qreal blurRadius, const QColor& color,
            qreal scale);

    qreal extent() const;

    void paint(QPainter* painter) override;

signals:
    void shapeChanged();

private:
    QColor m_color = Qt::transparent;
    qreal m_blurRadius = 0;
    qreal m_offsetX = 0;
    qreal m_offsetY = 0;
    qreal m_radius = 0;
    int m_corners = 15;
};

} // namespace ravix
