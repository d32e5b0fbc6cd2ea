#pragma once

#include "Design/tokens/FontData.h"
#include "Design/common/Kit.h"
#include "Design/tokens/LinearGradientData.h"

#include <QColor>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace ravix {

// The box labels' records: a text and an optional template icon, padded, on a colour and a gradient, with
// rounded corners; the outline members add a border. Icons are asset names (empty: none).

// Full width; gradient behind the colour; clip with quarter-circle corners; border centred on the edge.
struct OutlineBoxLabelData
{
    Q_GADGET
    QML_ANONYMOUS // registered, so that qmllint knows the properties that hold it
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(QColor textColor MEMBER textColor)
    Q_PROPERTY(ravix::FontData font MEMBER font CONSTANT)
    Q_PROPERTY(QString icon MEMBER icon)
    Q_PROPERTY(qreal iconSize MEMBER iconSize)
    Q_PROPERTY(QColor iconColor MEMBER iconColor)
    Q_PROPERTY(ravix::Kit::IconAlignment iconAlignment MEMBER iconAlignment)
    Q_PROPERTY(QColor backgroundColor MEMBER backgroundColor)
    Q_PROPERTY(ravix::LinearGradientData background MEMBER background CONSTANT)
    Q_PROPERTY(QColor borderColor MEMBER borderColor)
    Q_PROPERTY(QVariant border READ borderVariant)
    Q_PROPERTY(qreal borderWidth MEMBER borderWidth)
    Q_PROPERTY(qreal spacing MEMBER spacing)
    Q_PROPERTY(qreal horizontalPadding MEMBER horizontalPadding)
    Q_PROPERTY(qreal verticalPadding MEMBER verticalPadding)
    Q_PROPERTY(qreal cornerRadius MEMBER cornerRadius)

public:
    QString text{};
    QColor textColor{};
    FontData font{};
    QString icon{};
    qreal iconSize = 0;
    QColor iconColor{};
    IconAlignment iconAlignment = IconAlignment::left;
    QColor backgroundColor{};
    LinearGradientData background{};
    QColor borderColor{};
    std::optional<LinearGradientData> border{};
    qreal borderWidth = 0;
    qreal spacing = 0;
    qreal horizontalPadding = 0;
    qreal verticalPadding = 0;
    qreal cornerRadius = 0;

    QVariant borderVariant() const { return border ? QVariant::fromValue(*border) : QVariant(); }
};

// Full width; the gradient lies above the colour; no border.
struct FillBoxLabelData
{
    Q_GADGET
    QML_VALUE_TYPE(fillBoxLabelData) // the type of typed `record` properties
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(QColor textColor MEMBER textColor)
    Q_PROPERTY(ravix::FontData font MEMBER font CONSTANT)
    Q_PROPERTY(QString icon MEMBER icon)
    Q_PROPERTY(qreal iconSize MEMBER iconSize)
    Q_PROPERTY(QColor iconColor MEMBER iconColor)
    Q_PROPERTY(ravix::Kit::IconAlignment iconAlignment MEMBER iconAlignment)
    Q_PROPERTY(qreal spacing MEMBER spacing)
    Q_PROPERTY(qreal horizontalPadding MEMBER horizontalPadding)
    Q_PROPERTY(qreal verticalPadding MEMBER verticalPadding)
    Q_PROPERTY(QColor backgroundColor MEMBER backgroundColor)
    Q_PROPERTY(ravix::LinearGradientData background MEMBER background CONSTANT)
    Q_PROPERTY(qreal cornerRadius MEMBER cornerRadius)

public:
    QString text{};
    QColor textColor{};
    FontData font{};
    QString icon{};
    qreal iconSize = 0;
    QColor iconColor{};
    IconAlignment iconAlignment = IconAlignment::left;
    qreal spacing = 0;
    qreal horizontalPadding = 0;
    qreal verticalPadding = 0;
    QColor backgroundColor{};
    LinearGradientData background{};
    qreal cornerRadius = 0;
};

// Icon above the text, as large as the padded content; the text shows only with a font and a non-empty text.
struct VerticalFillBoxLabelData
{
    Q_GADGET
    QML_ANONYMOUS // registered, so that qmllint knows the properties that hold it
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(QColor textColor MEMBER textColor)
    Q_PROPERTY(QVariant font READ fontVariant)
    Q_PROPERTY(QString icon MEMBER icon)
    Q_PROPERTY(qreal iconSize MEMBER iconSize)
    Q_PROPERTY(QColor iconColor MEMBER iconColor)
    Q_PROPERTY(QColor backgroundColor MEMBER backgroundColor)
    Q_PROPERTY(ravix::LinearGradientData background MEMBER background CONSTANT)
    Q_PROPERTY(qreal spacing MEMBER spacing)
    Q_PROPERTY(qreal verticalPadding MEMBER verticalPadding)
    Q_PROPERTY(qreal horizontalPadding MEMBER horizontalPadding)
    Q_PROPERTY(qreal cornerRadius MEMBER cornerRadius)

public:
    QString text{};
    QColor textColor{};
    std::optional<FontData> font{};
    QString icon{};
    qreal iconSize = 0;
    QColor iconColor{};
    QColor backgroundColor{};
    LinearGradientData background{};
    qreal spacing = 0;
    qreal verticalPadding = 0;
    qreal horizontalPadding = 0;
    qreal cornerRadius = 0;

    QVariant fontVariant() const { return font ? QVariant::fromValue(*font) : QVariant(); }
};

// VerticalFillBoxLabelData with a border.
struct VerticalOutlineBoxLabelData
{
    Q_GADGET
    QML_ANONYMOUS // registered, so that qmllint knows the properties that hold it
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(QColor textColor MEMBER textColor)
    Q_PROPERTY(QVariant font READ fontVariant)
    Q_PROPERTY(QString icon MEMBER icon)
    Q_PROPERTY(qreal iconSize MEMBER iconSize)
    Q_PROPERTY(QColor iconColor MEMBER iconColor)
    Q_PROPERTY(QColor backgroundColor MEMBER backgroundColor)
    Q_PROPERTY(ravix::LinearGradientData background MEMBER background CONSTANT)
    Q_PROPERTY(QColor borderColor MEMBER borderColor)
    Q_PROPERTY(QVariant border READ borderVariant)
    Q_PROPERTY(qreal borderWidth MEMBER borderWidth)
    Q_PROPERTY(qreal spacing MEMBER spacing)
    Q_PROPERTY(qreal verticalPadding MEMBER verticalPadding)
    Q_PROPERTY(qreal horizontalPadding MEMBER horizontalPadding)
    Q_PROPERTY(qreal cornerRadius MEMBER cornerRadius)

public:
    QString text{};
    QColor textColor{};
    std::optional<FontData> font{};
    QString icon{};
    qreal iconSize = 0;
    QColor iconColor{};
    QColor backgroundColor{};
    LinearGradientData background{};
    QColor borderColor{};
    std::optional<LinearGradientData> border{};
    qreal borderWidth = 0;
    qreal spacing = 0;
    qreal verticalPadding = 0;
    qreal horizontalPadding = 0;
    qreal cornerRadius = 0;

    QVariant fontVariant() const { return font ? QVariant::fromValue(*font) : QVariant(); }
    QVariant borderVariant() const { return border ? QVariant::fromValue(*border) : QVariant(); }
};

} // namespace ravix

Q_DECLARE_METATYPE(ravix::OutlineBoxLabelData)
Q_DECLARE_METATYPE(ravix::FillBoxLabelData)
Q_DECLARE_METATYPE(ravix::VerticalFillBoxLabelData)
Q_DECLARE_METATYPE(ravix::VerticalOutlineBoxLabelData)
