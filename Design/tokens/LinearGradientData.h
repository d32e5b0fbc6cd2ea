#pragma once

#include <QColor>
#include <QGradientStops>
#include <QLinearGradient>
#include <QMetaType>
#include <QPointF>
#include <QRectF>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace ravix {

// A linear gradient: colour stops and start and end points in unit coordinates of the painted box (default
// top centre to bottom centre). Without stops it paints nothing (the screens' "plain background").
struct LinearGradientData
{
    Q_GADGET
    QML_ANONYMOUS // registered, so that qmllint knows the properties that hold it
    Q_PROPERTY(QVariantList stops READ stopList)
    Q_PROPERTY(QPointF startPoint MEMBER startPoint)
    Q_PROPERTY(QPointF endPoint MEMBER endPoint)

public:
    LinearGradientData() = default;
    LinearGradientData(QGradientStops stops, QPointF startPoint, QPointF endPoint);

    QGradientStops stops;
    QPointF startPoint{0.5, 0.0};
    QPointF endPoint{0.5, 1.0};

    bool isEmpty() const { return stops.isEmpty(); }
    QVariantList stopList() const; // [{position, color}]
    QLinearGradient gradient(const QRectF& box) const;

    // From a LinearGradientData in a QVariant, or a map {stops: [{position, color}], startPoint, endPoint}.
    static std::optional<LinearGradientData> fromVariant(const QVariant& value);
};

} // namespace ravix

Q_DECLARE_METATYPE(ravix::LinearGradientData)
