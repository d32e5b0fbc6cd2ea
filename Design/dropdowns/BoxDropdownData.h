#pragma once

#include "Design/tokens/FontData.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace ravix {

// The closed face of a drop-down: text on the leading side, a template icon on the trailing side, on a
// rounded, outlined background that takes the full width offered.
struct BoxDropDownData
{
    Q_GADGET
    QML_ANONYMOUS // registered, so that qmllint knows the properties that hold it
    Q_PROPERTY(ravix::FontData font MEMBER font CONSTANT)
    Q_PROPERTY(QColor textColor MEMBER textColor)
    Q_PROPERTY(QString icon MEMBER icon)
    Q_PROPERTY(qreal iconSize MEMBER iconSize)
    Q_PROPERTY(QColor iconColor MEMBER iconColor)
    Q_PROPERTY(qreal spacing MEMBER spacing)
    Q_PROPERTY(qreal verticalPadding MEMBER verticalPadding)
    Q_PROPERTY(qreal textHorizontalPadding MEMBER textHorizontalPadding)
    Q_PROPERTY(qreal iconHorizontalPadding MEMBER iconHorizontalPadding)
    Q_PROPERTY(qreal outlineWidth MEMBER outlineWidth)
    Q_PROPERTY(QColor outlineColor MEMBER outlineColor)
    Q_PROPERTY(qreal cornerRadius MEMBER cornerRadius)
    Q_PROPERTY(QColor backgroundColor MEMBER backgroundColor)

public:
    FontData font{};
    QColor textColor{};
    QString icon{};
    qreal iconSize = 0;
    QColor iconColor{};
    qreal spacing = 0;
    qreal verticalPadding = 0;
    qreal textHorizontalPadding = 0;
    qreal iconHorizontalPadding = 0;
    qreal outlineWidth = 0;
    QColor outlineColor{};
    qreal cornerRadius = 0;
    QColor backgroundColor{};
};

// One row of the drop-down list: padded text on a rounded background, as wide as the list's column.
struct BoxDropdownItemData
{
    Q_GADGET
    QML_ANONYMOUS // registered, so that qmllint knows the properties that hold it
    Q_PROPERTY(ravix::FontData font MEMBER font CONSTANT)
    Q_PROPERTY(QColor textColor MEMBER textColor)
    Q_PROPERTY(QColor backgroundColor MEMBER backgroundColor)
    Q_PROPERTY(qreal horizontalPadding MEMBER horizontalPadding)
    Q_PROPERTY(qreal verticalPadding MEMBER verticalPadding)
    Q_PROPERTY(qreal cornerRadius MEMBER cornerRadius)

public:
    BoxDropdownItemData() = default;
    BoxDropdownItemData(FontData font, QColor textColor, QColor backgroundColor, qreal horizontalPadding,
            qreal verticalPadding, qreal cornerRadius)
        : font(std::move(font))
        , textColor(textColor)
        , backgroundColor(backgroundColor)
        , horizontalPadding(horizontalPadding)
        , verticalPadding(verticalPadding)
        , cornerRadius(cornerRadius)
    {
    }

    FontData font;
    QColor textColor;
    QColor backgroundColor;
    qreal horizontalPadding = 0;
    qreal verticalPadding = 0;
    qreal cornerRadius = 0;
};

// The open list's box and its four row styles; hover left out is the enable style, selectHover left out
// the select style.
struct BoxDropdownListData
{
    Q_GADGET
    QML_ANONYMOUS // registered, so that qmllint knows the properties that hold it
    Q_PROPERTY(qreal outlineWidth MEMBER outlineWidth)
    Q_PROPERTY(QColor outlineColor MEMBER outlineColor)
    Q_PROPERTY(QColor backgroundColor MEMBER backgroundColor)
    Q_PROPERTY(qreal horizontalPadding MEMBER horizontalPadding)
    Q_PROPERTY(qreal verticalPadding MEMBER verticalPadding)
    Q_PROPERTY(qreal spacing MEMBER spacing)
    Q_PROPERTY(qreal cornerRadius MEMBER cornerRadius)
    Q_PROPERTY(ravix::BoxDropdownItemData enable MEMBER enable CONSTANT)
    Q_PROPERTY(ravix::BoxDropdownItemData hover MEMBER hover CONSTANT)
    Q_PROPERTY(ravix::BoxDropdownItemData select MEMBER select CONSTANT)
    Q_PROPERTY(ravix::BoxDropdownItemData selectHover MEMBER selectHover CONSTANT)

public:
    qreal outlineWidth = 0;
    QColor outlineColor{};
    QColor backgroundColor{};
    qreal horizontalPadding = 0;
    qreal verticalPadding = 0;
    qreal spacing = 0;
    qreal cornerRadius = 0;
    BoxDropdownItemData enable{};
    BoxDropdownItemData hover = enable;
    BoxDropdownItemData select{};
    BoxDropdownItemData selectHover = select;
};

} // namespace ravix

Q_DECLARE_METATYPE(ravix::BoxDropDownData)
Q_DECLARE_METATYPE(ravix::BoxDropdownItemData)
Q_DECLARE_METATYPE(ravix::BoxDropdownListData)
