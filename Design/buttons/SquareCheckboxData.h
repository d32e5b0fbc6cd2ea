#pragma once

#include "Design/tokens/FontData.h"

#include <QColor>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace ravix {

// The look of one check box: a box of `size` with corner radius, fill and centred outline, an optional
// template mark, and an optional text beside it (shown only with both `text` and `font`).
struct SquareCheckboxData
{
    Q_GADGET
    QML_ANONYMOUS // registered, so that qmllint knows the properties that hold it
    Q_PROPERTY(QVariant font READ fontVariant)
    Q_PROPERTY(QVariant text READ textVariant)
    Q_PROPERTY(QColor textColor MEMBER textColor)
    Q_PROPERTY(qreal spacing MEMBER spacing)
    Q_PROPERTY(qreal size MEMBER size)
    Q_PROPERTY(QString icon MEMBER icon)
    Q_PROPERTY(qreal iconSize MEMBER iconSize)
    Q_PROPERTY(qreal cornerRadius MEMBER cornerRadius)
    Q_PROPERTY(QColor backgroundColor MEMBER backgroundColor)
    Q_PROPERTY(QColor foregroundColor MEMBER foregroundColor)
    Q_PROPERTY(qreal outlineWidth MEMBER outlineWidth)
    Q_PROPERTY(QColor outlineColor MEMBER outlineColor)

public:
    std::optional<FontData> font{};
    std::optional<QString> text{};
    QColor textColor{};
    qreal spacing = 0;
    qreal size = 0;
    QString icon{}; // asset name; empty: the box is empty
    qreal iconSize = 0;
    qreal cornerRadius = 0;
    QColor backgroundColor{};
    QColor foregroundColor{};
    qreal outlineWidth = 0;
    QColor outlineColor{};

    QVariant fontVariant() const { return font ? QVariant::fromValue(*font) : QVariant(); }
    QVariant textVariant() const { return text ? QVariant(*text) : QVariant(); }
};

} // namespace ravix

Q_DECLARE_METATYPE(ravix::SquareCheckboxData)
