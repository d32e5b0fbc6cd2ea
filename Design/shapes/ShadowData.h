#pragma once

#include <QColor>
#include <QMetaType>
#include <QtQml/qqmlregistration.h>

namespace ravix {

// The drop shadow of a popup card: colour, blur radius and offsets, in points.
struct ShadowData
{
    Q_GADGET
    QML_ANONYMOUS // registered, so that qmllint knows the properties that hold it
    Q_PROPERTY(QColor color MEMBER color)
    Q_PROPERTY(qreal radius MEMBER radius)
    Q_PROPERTY(qreal x MEMBER x)
    Q_PROPERTY(qreal y MEMBER y)

public:
    ShadowData() = default;
    ShadowData(QColor color, qreal radius, qreal x, qreal y)
        : color(color)
        , radius(radius)
        , x(x)
        , y(y)
    {
    }

    QColor color;
    qreal radius = 0;
    qreal x = 0;
    qreal y = 0;

    // A clear colour casts nothing, whatever the radius and offsets.
    bool isVisible() const { return color.isValid() && color.alpha() > 0; }

    bool operator==(const ShadowData&) const = default;
};

} // namespace ravix

Q_DECLARE_METATYPE(ravix::ShadowData)
