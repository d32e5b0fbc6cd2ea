#pragma once

#include <QPainterPath>
#include <QRectF>

namespace ravix {

// An option set of rectangle corners over the bits of rawValue; bits above 8 stay and select no corner.
struct Corner
{
    int rawValue = 0;

    static constexpr int topLeftBit = 1;
    static constexpr int topRightBit = 2;
    static constexpr int bottomLeftBit = 4;
    static constexpr int bottomRightBit = 8;

    static constexpr Corner topLeft() { return {topLeftBit}; }
    static constexpr Corner topRight() { return {topRightBit}; }
    static constexpr Corner bottomLeft() { return {bottomLeftBit}; }
    static constexpr Corner bottomRight() { return {bottomRightBit}; }
    static constexpr Corner top() { return {topLeftBit | topRightBit}; }
    static constexpr Corner bottom() { return {bottomLeftBit | bottomRightBit}; }
    static constexpr Corner allCorners() { return {15}; }

    constexpr bool contains(Corner other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr Corner operator|(Corner other) const { return {rawValue | other.rawValue}; }
    constexpr Corner operator&(Corner other) const { return {rawValue & other.rawValue}; }
    constexpr Corner operator^(Corner other) const { return {rawValue ^ other.rawValue}; }
    constexpr bool operator==(const Corner&) const = default;
};

// A rectangle whose selected corners are quarter circles of `radius`; the radius is not limited to half the
// rectangle, so large radii overrun each other.
struct RoundedCorner
{
    qreal radius = 0;
    Corner corner;

    QPainterPath path(const QRectF& rect) const;
};

} // namespace ravix
