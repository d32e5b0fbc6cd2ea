#pragma once

#include "Design/tokens/FontData.h"
#include "Design/common/Kit.h"
#include "Design/tokens/LinearGradientData.h"

#include <QColor>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace ravix {

// A disc (always drawn) with a template icon and a ring over it (both only with an icon), and a side text
// (only with a font and a non-empty text).
struct OutlineCircleLabelData
{
    Q_GADGET
    QML_ANONYMOUS // registered, so that qmllint knows the properties that hold it
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(QColor textColor MEMBER textColor)
    Q_PROPERTY(QVariant font READ fontVariant)
    Q_PROPERTY(QString icon MEMBER icon)
    Q_PROPERTY(QColor iconColor MEMBER iconColor)
    Q_PROPERTY(qreal iconSize MEMBER iconSize)
    Q_PROPERTY(ravix::Kit::IconAlignment iconAlignment MEMBER iconAlignment)
    Q_PROPERTY(QColor borderColor MEMBER borderColor)
    Q_PROPERTY(QVariant border READ borderVariant)
    Q_PROPERTY(QColor backgroundColor MEMBER backgroundColor)
    Q_PROPERTY(QVariant background READ backgroundVariant)
    Q_PROPERTY(qreal borderWidth MEMBER borderWidth)
    Q_PROPERTY(qreal size MEMBER size)
    Q_PROPERTY(qreal spacing MEMBER spacing)

public:
    QString text{};
    QColor textColor{};
    std::optional<FontData> font{};
    QString icon{};
    QColor iconColor{};
    qreal iconSize = 0;
    IconAlignment iconAlignment = IconAlignment::left;
    QColor borderColor{};
    std::optional<LinearGradientData> border{};
    QColor backgroundColor{};
    std::optional<LinearGradientData> background{};
    qreal borderWidth = 0;
    qreal size = 0;
    qreal spacing = 0;

    QVariant fontVariant() const { return font ? QVariant::fromValue(*font) : QVariant(); }
    QVariant borderVariant() const { return border ? QVariant::fromValue(*border) : QVariant(); }
    QVariant backgroundVariant() const { return background ? QVariant::fromValue(*background) : QVariant(); }
};

// A disc with a template icon (no disc without an icon), and a side text; no ring.
struct FillCircleLabelData
{
    Q_GADGET
    QML_ANONYMOUS // registered, so that qmllint knows the properties that hold it
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(QColor textColor MEMBER textColor)
    Q_PROPERTY(QVariant font READ fontVariant)
    Q_PROPERTY(QString icon MEMBER icon)
    Q_PROPERTY(QColor iconColor MEMBER iconColor)
    Q_PROPERTY(qreal iconSize MEMBER iconSize)
    Q_PROPERTY(ravix::Kit::IconAlignment iconAlignment MEMBER iconAlignment)
    Q_PROPERTY(QColor backgroundColor MEMBER backgroundColor)
    Q_PROPERTY(QVariant background READ backgroundVariant)
    Q_PROPERTY(qreal size MEMBER size)
    Q_PROPERTY(qreal spacing MEMBER spacing)

public:
    QString text{};
    QColor textColor{};
    std::optional<FontData> font{};
    QString icon{};
    QColor iconColor{};
    qreal iconSize = 0;
    IconAlignment iconAlignment = IconAlignment::left;
    QColor backgroundColor{};
    std::optional<LinearGradientData> background{};
    qreal size = 0;
    qreal spacing = 0;

    QVariant fontVariant() const { return font ? QVariant::fromValue(*font) : QVariant(); }
    QVariant backgroundVariant() const { return background ? QVariant::fromValue(*background) : QVariant(); }
};

// A text over a line 1 point high in the text's colour, at its ideal size.
struct UnderlineLabelData
{
    Q_GADGET
    QML_ANONYMOUS // registered, so that qmllint knows the properties that hold it
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(QColor color MEMBER color)
    Q_PROPERTY(ravix::FontData font MEMBER font CONSTANT)
    Q_PROPERTY(qreal spacing MEMBER spacing)

public:
    UnderlineLabelData() = default;
    UnderlineLabelData(QString text, QColor color, FontData font, qreal spacing)
        : text(std::move(text))
        , color(color)
        , font(std::move(font))
        , spacing(spacing)
    {
    }

    QString text;
    QColor color;
    FontData font;
    qreal spacing = 0;
};

} // namespace ravix

Q_DECLARE_METATYPE(ravix::OutlineCircleLabelData)
Q_DECLARE_METATYPE(ravix::FillCircleLabelData)
Q_DECLARE_METATYPE(ravix::UnderlineLabelData)
