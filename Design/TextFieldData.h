#pragma once

#include "Design/FontData.h"

#include <QColor>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace ravix {

// The records of the form text fields. All share the input box: `font.lineHeight` + 2 × `verticalPadding`
// high, filled, clipped and outlined at `cornerRadius` (the outline centred on the edge, so half of
// `outlineWidth` also insets the input), with the placeholder while the text is empty. Texts are shown as
// they stand; images are asset names, empty for none. The constructors take text colour, font and
// background first (not the declaration order); an absent title or description font copies `font`.

#define RAVIX_INPUT_BOX_PROPERTIES                                                                                     \
    Q_PROPERTY(QColor backgroundColor MEMBER backgroundColor)                                                          \
    Q_PROPERTY(qreal outlineWidth MEMBER outlineWidth)                                                                 \
    Q_PROPERTY(QColor outlineColor MEMBER outlineColor)                                                                \
    Q_PROPERTY(QColor textColor MEMBER textColor)                                                                      \
    Q_PROPERTY(ravix::FontData font MEMBER font CONSTANT)                                                              \
    Q_PROPERTY(QVariant title READ titleVariant)                                                                       \
    Q_PROPERTY(ravix::FontData titleFont MEMBER titleFont CONSTANT)                                                    \
    Q_PROPERTY(QColor titleColor MEMBER titleColor)                                                                    \
    Q_PROPERTY(qreal titleHorizontalPadding MEMBER titleHorizontalPadding)                                             \
    Q_PROPERTY(qreal titleSpacing MEMBER titleSpacing)                                                                 \
    Q_PROPERTY(QString placeholder MEMBER placeholder)                                                                 \
    Q_PROPERTY(QColor placeholderColor MEMBER placeholderColor)                                                        \
    Q_PROPERTY(qreal cornerRadius MEMBER cornerRadius)                                                                 \
    Q_PROPERTY(qreal verticalPadding MEMBER verticalPadding)                                                           \
    Q_PROPERTY(qreal horizontalPadding MEMBER horizontalPadding)

#define RAVIX_INPUT_BOX_FIELDS                                                                                         \
    QColor backgroundColor;                                                                                            \
    qreal outlineWidth = 0;                                                                                            \
    QColor outlineColor;                                                                                               \
    QColor textColor;                                                                                                  \
    FontData font;                                                                                                     \
    std::optional<QString> title; /* absent: no title row */                                                           \
    FontData titleFont;                                                                                                \
    QColor titleColor;                                                                                                 \
    qreal titleHorizontalPadding = 0;                                                                                  \
    qreal titleSpacing = 0;                                                                                            \
    QString placeholder;                                                                                               \
    QColor placeholderColor;                                                                                           \
    qreal cornerRadius = 0;                                                                                            \
    qreal verticalPadding = 0;                                                                                         \
    qreal horizontalPadding = 0;                                                                                       \
    QVariant titleVariant() const                                                                                      \
    {                                                                                                                  \
        return title ? QVariant(*title) : QVariant();                                                                  \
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
    DescriptionTextFieldData() = default;
    DescriptionTextFieldData(QColor textColor, FontData font, QColor backgroundColor, QString placeholder,
            QColor placeholderColor, qreal cornerRadius, qreal verticalPadding, qreal horizontalPadding,
            qreal outlineWidth, QColor outlineColor, std::optional<QString> title, std::optional<FontData> titleFont,
            QColor titleColor, qreal titleHorizontalPadding, qreal titleSpacing,
            std::optional<FontData> descriptionFont, QColor descriptionColor, qreal descriptionHorizontalPadding,
            qreal descriptionSpacing, QString iconEnable, QString iconDisable, qreal iconSize, qreal iconPadding)
        : backgroundColor(backgroundColor)
        , outlineWidth(outlineWidth)
        , outlineColor(outlineColor)
        , textColor(textColor)
        , font(font)
        , title(std::move(title))
        , titleFont(titleFont.value_or(font))
        , titleColor(titleColor)
        , titleHorizontalPadding(titleHorizontalPadding)
        , titleSpacing(titleSpacing)
        , placeholder(std::move(placeholder))
        , placeholderColor(placeholderColor)
        , cornerRadius(cornerRadius)
        , verticalPadding(verticalPadding)
        , horizontalPadding(horizontalPadding)
        , descriptionFont(descriptionFont.value_or(font))
        , descriptionColor(descriptionColor)
        , descriptionHorizontalPadding(descriptionHorizontalPadding)
        , descriptionSpacing(descriptionSpacing)
        , iconEnable(std::move(iconEnable))
        , iconDisable(std::move(iconDisable))
        , iconSize(iconSize)
        , iconPadding(iconPadding)
    {
    }

    RAVIX_INPUT_BOX_FIELDS
    FontData descriptionFont;
    QColor descriptionColor;
    qreal descriptionHorizontalPadding = 0;
    qreal descriptionSpacing = 0; // above the description line
    QString iconEnable;           // shown while the characters are hidden
    QString iconDisable;          // shown while they are shown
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
    TitleTextFieldData() = default;
    TitleTextFieldData(QColor textColor, FontData font, QColor backgroundColor, QString placeholder,
            QColor placeholderColor, qreal cornerRadius, qreal verticalPadding, qreal horizontalPadding,
            qreal outlineWidth, QColor outlineColor, std::optional<QString> title, std::optional<FontData> titleFont,
            QColor titleColor, qreal titleHorizontalPadding, qreal titleSpacing)
        : backgroundColor(backgroundColor)
        , outlineWidth(outlineWidth)
        , outlineColor(outlineColor)
        , textColor(textColor)
        , font(font)
        , title(std::move(title))
        , titleFont(titleFont.value_or(font))
        , titleColor(titleColor)
        , titleHorizontalPadding(titleHorizontalPadding)
        , titleSpacing(titleSpacing)
        , placeholder(std::move(placeholder))
        , placeholderColor(placeholderColor)
        , cornerRadius(cornerRadius)
        , verticalPadding(verticalPadding)
        , horizontalPadding(horizontalPadding)
    {
    }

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
    MultilineTextFieldData() = default;
    MultilineTextFieldData(QColor textColor, FontData font, QColor backgroundColor, QString placeholder,
            QColor placeholderColor, qreal cornerRadius, qreal verticalPadding, qreal horizontalPadding,
            qreal outlineWidth, QColor outlineColor, std::optional<QString> title, std::optional<FontData> titleFont,
            QColor titleColor, qreal titleHorizontalPadding, qreal titleSpacing, std::optional<qreal> height)
        : backgroundColor(backgroundColor)
        , outlineWidth(outlineWidth)
        , outlineColor(outlineColor)
        , textColor(textColor)
        , font(font)
        , title(std::move(title))
        , titleFont(titleFont.value_or(font))
        , titleColor(titleColor)
        , titleHorizontalPadding(titleHorizontalPadding)
        , titleSpacing(titleSpacing)
        , placeholder(std::move(placeholder))
        , placeholderColor(placeholderColor)
        , cornerRadius(cornerRadius)
        , verticalPadding(verticalPadding)
        , horizontalPadding(horizontalPadding)
        , height(height)
    {
    }

    RAVIX_INPUT_BOX_FIELDS
    std::optional<qreal> height; // absent: one text line

    QVariant heightVariant() const { return height ? QVariant(*height) : QVariant(); }

    bool operator==(const MultilineTextFieldData&) const = default;
};

#undef RAVIX_INPUT_BOX_PROPERTIES
#undef RAVIX_INPUT_BOX_FIELDS

} // namespace ravix

Q_DECLARE_METATYPE(ravix::DescriptionTextFieldData)
Q_DECLARE_METATYPE(ravix::TitleTextFieldData)
Q_DECLARE_METATYPE(ravix::MultilineTextFieldData)
