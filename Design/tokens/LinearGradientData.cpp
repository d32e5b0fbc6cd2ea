/*
 * Converts gradients between three forms: the record with unit coordinates, the lists and maps QML
 * works with, and a QLinearGradient in the pixels of a given box. fromVariant() reads the stop
 * shape that stopList() writes.
 */
#include "Design/tokens/LinearGradientData.h"

namespace ravix {

namespace {

QPointF pointFrom(const QVariant& value, QPointF fallback)
{
    // Maps are kept out of this branch so that they reach the x and y lookup below.
    if (value.canConvert<QPointF>() && value.metaType() != QMetaType::fromType<QVariantMap>())
        return value.toPointF();
    const QVariantMap map = value.toMap();
    if (map.contains(QStringLiteral("x")) && map.contains(QStringLiteral("y")))
        return {map.value(QStringLiteral("x")).toReal(), map.value(QStringLiteral("y")).toReal()};
    // Reached also when only one coordinate is given.
    return fallback;
}

} // namespace

LinearGradientData::LinearGradientData(QGradientStops stops, QPointF startPoint, QPointF endPoint)
    : stops(std::move(stops))
    , startPoint(startPoint)
    , endPoint(endPoint)
{
}

QVariantList LinearGradientData::stopList() const
{
    QVariantList result;
    for (const auto& stop : stops)
        result << QVariantMap{{QStringLiteral("position"), stop.first},
                {QStringLiteral("color"), stop.second}};
    return result;
}

QLinearGradient LinearGradientData::gradient(const QRectF& box) const
{
    const auto at = [&box](QPointF unit) {
        // With left 10 and width 200, a unit x of 0.5 lands at 110.
        return QPointF(box.left() + unit.x() * box.width(), box.top() + unit.y() * box.height());
    };
    QLinearGradient result(at(startPoint), at(endPoint));
    // Qt draws black to white when the stops are empty, so test isEmpty() before painting.
    result.setStops(stops);
    return result;
}

std::optional<LinearGradientData> LinearGradientData::fromVariant(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    if (value.metaType() == QMetaType::fromType<LinearGradientData>())
        return value.value<LinearGradientData>();
    const QVariantMap map = value.toMap();
    if (!map.contains(QStringLiteral("stops")))
        return std::nullopt;
    LinearGradientData result;
    const QVariantList stops = map.value(QStringLiteral("stops")).toList();
    for (const QVariant& stop : stops) {
        const QVariantMap entry = stop.toMap();
        // A value that gives no valid QColor is read as a colour name or hex text; failing that
        // too, the stop is kept with an invalid colour.
        const QColor color = entry.value(QStringLiteral("color")).value<QColor>().isValid()
                ? entry.value(QStringLiteral("color")).value<QColor>()
                : QColor(entry.value(QStringLiteral("color")).toString());
        result.stops.append({entry.value(QStringLiteral("position")).toReal(), color});
    }
    result.startPoint = pointFrom(map.value(QStringLiteral("startPoint")), result.startPoint);
    result.endPoint = pointFrom(map.value(QStringLiteral("endPoint")), result.endPoint);
    return result;
}

} // namespace ravix
