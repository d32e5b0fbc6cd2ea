#pragma once

#include "Design/tokens/FontData.h"

#include <QColor>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace ravix {

// The records of the form text fields. All share the input box: `font.lineHeight` + 2 × `verticalPadding`
// high, filled, clipped and outlined at `cornerRadius` (the outline centred on the edge, so half of
// `outlineWidth` also insets the input), with the placeholder while the text is empty. Texts are shown as
// they stand; images are asset names, empty for none. A title or description font left out copies `font`.

#define RAVIX_INPUT_BOX_PROPERTIES                                                                           \
    Q_PROPERTY(QColor backgroundColor MEMBER backgroundColor)                                                \
    Q_PROPERTY(qreal outlineWidth MEMBER outlineWidth)                                                       \
    Q_PROPERTY(QColor outlineColor MEMBER outlineColor)                                                      \
    Q_PROPERTY(QColor textColor MEMBER textColor)                                                            \
    Q_PROPERTY(ravix::FontData font MEMBER font CONSTANT)                                                    \
    Q_PROPERTY(QVariant title READ titleVariant)                                                             \
    Q_PROPERTY(ravix::FontData titleFont MEMBER titleFont CONSTANT)                                          \
    Q_PROPERTY(QColor titleColor MEMBER titleColor)                                                          \
    Q_PROPERTY(qreal titleHorizontalPadding MEMBER titleHorizontalPadding)                                   \
    Q_PROPERTY(qreal titleSpacing MEMBER titleSpacing)                                                       \
    Q_PROPERTY(QString placeholder MEMBER placeholder)                                                       \
    Q_PROPERTY(QColor placeholderColor MEMBER placeholderColor)                                              \
    Q_PROPERTY(qreal cornerRadius MEMBER cornerRadius)                                                       \
    Q_PROPERTY(qreal verticalPadding MEMBER verticalPadding)                                                 \
    Q_PROPERTY(qreal horizontalPadding MEMBER horizontalPadding)

#define RAVIX_INPUT_BOX_FIELDS                                                                               \
    QColor backgroundColor{};                                                                                \
    qreal outlineWidth = 0;                                                                                  \
    QColor outlineColor{};                                                                                   \
    QColor textColor{};                                                                                      \
    FontData font{};                                                                                         \
    std::optional<QString> title{}; /* absent: no title row */                                               \
    FontData titleFont = font;                                                                               \
    QColor titleColor{};                                                                                     \
    qreal titleHorizontalPadding = 0;                                                                        \
    qreal titleSpacing = 0;                                                                                  \
    QString placeholder{};                                                                                   \
    QColor placeholderColor{};                                                                               \
    qreal cornerRadius = 0;                                                                                  \
    qreal verticalPadding = 0;                                                                               \
    qreal horizontalPadding = 0;                                                                             \
    QVariant titleVariant() const                                                                            \
    {                                                                                                        \
        return title ? QVariant(*title) : QVariant();                                                        \
    }

// A titled input box with an optional description line under it; the secure field's eye button shows
// `iconEnable` while the characters are hidden and `iconDisable` while they are shown.
struct DescriptionTextFieldData
{
    Q_GADGET
    QML_ANONYMOUS // registered, so that qmllint knows the properties that hold it
    RAVIX_INPUT_BOX_PROPERTIES
    Q_PROPERTY(ravix::FontData descriptionFont MEMBER descriptionFont CONSTANT)
    Q_PROPERTY(QColor descriptionColor MEMBER descriptionColor)
    Q_PROPERTY(qreal descriptionHorizontalPadding MEMBER descriptionHorizontalPadding)
    Q_PROPERTY(qreal descriptionSpacing MEMBER descriptionSpacing)
    Q_PROPERTY(QString iconEnable MEMBER iconEnable)
    Q_PROPERTY(QString iconDisable MEMBER iconDisable)
    Q_PROPERTY(qreal iconSize MEMBER iconSize)
    Q_PROPERTY(qreal iconPadding MEMBER iconPadding)

public:
    RAVIX_INPUT_BOX_FIELDS
    FontData descriptionFont = font;
    QColor descriptionColor{};
    qreal descriptionHorizontalPadding = 0;
    qreal descriptionSpacing = 0; // above the description line
    QString iconEnable{};         // shown while the characters are hidden
    QString iconDisable{};        // shown while they are shown
    qreal iconSize = 0;
    qreal iconPadding = 0; // between the eye button and the box's trailing edge

    bool operator==(const DescriptionTextFieldData&) const = default;
};

// A titled input box; `titleSpacing` is the gap between title and box.
struct TitleTextFieldData
{
    Q_GADGET
    QML_ANONYMOUS // registered, so that qmllint knows the properties that hold it
    RAVIX_INPUT_BOX_PROPERTIES

public:
    RAVIX_INPUT_BOX_FIELDS

    bool operator==(const TitleTextFieldData&) const = default;
};

// TitleTextFieldData with an optional fixed height of the input: with it the box is `height` +
// 2 × `verticalPadding` high and the text stands at its top.
struct MultilineTextFieldData
{
    Q_GADGET
    QML_ANONYMOUS // registered, so that qmllint knows the properties that hold it
    RAVIX_INPUT_BOX_PROPERTIES
    Q_PROPERTY(QVariant height READ heightVariant)

public:
    RAVIX_INPUT_BOX_FIELDS
    std::optional<qreal> height{}; // absent: one text line

    QVariant heightVariant() const { return height ? QVariant(*height) : QVariant(); }

    bool operator==(const MultilineTextFieldData&) const = default;
};

#undef RAVIX_INPUT_BOX_PROPERTIES
#undef RAVIX_INPUT_BOX_FIELDS

} // namespace ravix

Q_DECLARE_METATYPE(ravix::DescriptionTextFieldData)
Q_DECLARE_METATYPE(ravix::TitleTextFieldData)
Q_DECLARE_METATYPE(ravix::MultilineTextFieldData)
