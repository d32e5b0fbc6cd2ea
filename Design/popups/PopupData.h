#pragma once

#include "Design/tokens/FontData.h"
#include "Design/common/Kit.h"
#include "Design/shapes/ShadowData.h"

#include <QColor>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace ravix {

// The records of the six popup cards. Every card draws an optional title (only with both `title` and
// `font`), the caller's content and its buttons in a centred column, on `backgroundColor`, clipped to
// `cornerRadius` on all four corners, with `shadow`.

#define RAVIX_POPUP_TITLE_PROPERTIES                                                                         \
    Q_PROPERTY(QColor backgroundColor MEMBER backgroundColor)                                                \
    Q_PROPERTY(qreal horizontalPadding MEMBER horizontalPadding)                                             \
    Q_PROPERTY(qreal verticalPadding MEMBER verticalPadding)                                                 \
    Q_PROPERTY(qreal cornerRadius MEMBER cornerRadius)                                                       \
    Q_PROPERTY(QVariant title READ titleVariant)                                                             \
    Q_PROPERTY(QColor titleColor MEMBER titleColor)                                                          \
    Q_PROPERTY(qreal titlePadding MEMBER titlePadding)                                                       \
    Q_PROPERTY(QVariant font READ fontVariant)                                                               \
    Q_PROPERTY(ravix::ShadowData shadow MEMBER shadow CONSTANT)

#define RAVIX_POPUP_OPTIONAL_READERS                                                                         \
    QVariant titleVariant() const                                                                            \
    {                                                                                                        \
        return title ? QVariant(*title) : QVariant();                                                        \
    }                                                                                                        \
    QVariant fontVariant() const                                                                             \
    {                                                                                                        \
        return font ? QVariant::fromValue(*font) : QVariant();                                               \
    }

// One button under the content; the paddings wrap the whole column.
struct BasicOnePopupData
{
    Q_GADGET
    QML_ANONYMOUS // registered, so that qmllint knows the properties that hold it
    RAVIX_POPUP_TITLE_PROPERTIES
    Q_PROPERTY(qreal contentSpacing MEMBER contentSpacing)

public:
    QColor backgroundColor{};
    qreal horizontalPadding = 0;
    qreal verticalPadding = 0;
    qreal contentSpacing = 0; // below the content, above the button row
    qreal cornerRadius = 0;
    std::optional<QString> title{};
    QColor titleColor{};
    qreal titlePadding = 0; // below the title
    std::optional<FontData> font{};
    ShadowData shadow{};

    RAVIX_POPUP_OPTIONAL_READERS
    bool operator==(const BasicOnePopupData&) const = default;
};

// Two buttons, side by side (left first) or stacked (left on top), `buttonSpacing` apart.
struct BasicTwoPopupData
{
    Q_GADGET
    QML_ANONYMOUS // registered, so that qmllint knows the properties that hold it
    Q_PROPERTY(qreal buttonSpacing MEMBER buttonSpacing)
    Q_PROPERTY(ravix::Kit::ButtonAlignment buttonAlignment MEMBER buttonAlignment)
    RAVIX_POPUP_TITLE_PROPERTIES
    Q_PROPERTY(qreal contentSpacing MEMBER contentSpacing)

public:
    qreal buttonSpacing = 0;
    ButtonAlignment buttonAlignment = ButtonAlignment::horizontal;
    QColor backgroundColor{};
    qreal horizontalPadding = 0;
    qreal verticalPadding = 0;
    qreal contentSpacing = 0;
    qreal cornerRadius = 0;
    std::optional<QString> title{};
    QColor titleColor{};
    qreal titlePadding = 0;
    std::optional<FontData> font{};
    ShadowData shadow{};

    RAVIX_POPUP_OPTIONAL_READERS
    bool operator==(const BasicTwoPopupData&) const = default;
};

// The paddings wrap only the title and content; a 1-point line in `dividerColor` crosses the whole card
// above the unpadded button.
struct DivideOnePopupData
{
    Q_GADGET
    QML_ANONYMOUS // registered, so that qmllint knows the properties that hold it
    Q_PROPERTY(QColor dividerColor MEMBER dividerColor)
    RAVIX_POPUP_TITLE_PROPERTIES

public:
    QColor dividerColor{};
    QColor backgroundColor{};
    qreal horizontalPadding = 0;
    qreal verticalPadding = 0;
    qreal cornerRadius = 0;
    std::optional<QString> title{};
    QColor titleColor{};
    qreal titlePadding = 0;
    std::optional<FontData> font{};
    ShadowData shadow{};

    RAVIX_POPUP_OPTIONAL_READERS
    bool operator==(const DivideOnePopupData&) const = default;
};

// DivideOnePopupData with two buttons: side by side with a 1 × `dividerHeight` bar between them, or
// stacked with a full-width line between them.
struct DivideTwoPopupData
{
    Q_GADGET
    QML_ANONYMOUS // registered, so that qmllint knows the properties that hold it
    Q_PROPERTY(QColor dividerColor MEMBER dividerColor)
    Q_PROPERTY(qreal dividerHeight MEMBER dividerHeight)
    Q_PROPERTY(qreal buttonSpacing MEMBER buttonSpacing)
    Q_PROPERTY(ravix::Kit::ButtonAlignment buttonAlignment MEMBER buttonAlignment)
    RAVIX_POPUP_TITLE_PROPERTIES

public:
    QColor dividerColor{};
    qreal dividerHeight = 0; // read only side by side
    qreal buttonSpacing = 0;
    ButtonAlignment buttonAlignment = ButtonAlignment::horizontal;
    QColor backgroundColor{};
    qreal horizontalPadding = 0;
    qreal verticalPadding = 0;
    qreal cornerRadius = 0;
    std::optional<QString> title{};
    QColor titleColor{};
    qreal titlePadding = 0;
    std::optional<FontData> font{};
    ShadowData shadow{};

    RAVIX_POPUP_OPTIONAL_READERS
    bool operator==(const DivideTwoPopupData&) const = default;
};

// BasicOnePopupData with a header over the card's top edge, moved up by its height (`top`), half of it
// (`center`) or not at all; the shadow falls on card and header together.
struct HeaderOnePopupData
{
    Q_GADGET
    QML_ANONYMOUS // registered, so that qmllint knows the properties that hold it
    RAVIX_POPUP_TITLE_PROPERTIES
    Q_PROPERTY(qreal contentSpacing MEMBER contentSpacing)
    Q_PROPERTY(ravix::Kit::VerticalAlignment headerAlignment MEMBER headerAlignment)

public:
    QColor backgroundColor{};
    qreal horizontalPadding = 0;
    qreal verticalPadding = 0;
    qreal contentSpacing = 0;
    qreal cornerRadius = 0;
    std::optional<QString> title{};
    QColor titleColor{};
    qreal titlePadding = 0;
    std::optional<FontData> font{};
    VerticalAlignment headerAlignment = VerticalAlignment::top;
    ShadowData shadow{};

    RAVIX_POPUP_OPTIONAL_READERS
    bool operator==(const HeaderOnePopupData&) const = default;
};

// BasicTwoPopupData with the header of HeaderOnePopupData.
struct HeaderTwoPopupData
{
    Q_GADGET
    QML_ANONYMOUS // registered, so that qmllint knows the properties that hold it
    Q_PROPERTY(qreal buttonSpacing MEMBER buttonSpacing)
    Q_PROPERTY(ravix::Kit::ButtonAlignment buttonAlignment MEMBER buttonAlignment)
    RAVIX_POPUP_TITLE_PROPERTIES
    Q_PROPERTY(qreal contentSpacing MEMBER contentSpacing)
    Q_PROPERTY(ravix::Kit::VerticalAlignment headerAlignment MEMBER headerAlignment)

public:
    qreal buttonSpacing = 0;
    ButtonAlignment buttonAlignment = ButtonAlignment::horizontal;
    QColor backgroundColor{};
    qreal horizontalPadding = 0;
    qreal verticalPadding = 0;
    qreal contentSpacing = 0;
    qreal cornerRadius = 0;
    std::optional<QString> title{};
    QColor titleColor{};
    qreal titlePadding = 0;
    std::optional<FontData> font{};
    VerticalAlignment headerAlignment = VerticalAlignment::top;
    ShadowData shadow{};

    RAVIX_POPUP_OPTIONAL_READERS
    bool operator==(const HeaderTwoPopupData&) const = default;
};

#undef RAVIX_POPUP_TITLE_PROPERTIES
#undef RAVIX_POPUP_OPTIONAL_READERS

} // namespace ravix

Q_DECLARE_METATYPE(ravix::BasicOnePopupData)
Q_DECLARE_METATYPE(ravix::BasicTwoPopupData)
Q_DECLARE_METATYPE(ravix::DivideOnePopupData)
Q_DECLARE_METATYPE(ravix::DivideTwoPopupData)
Q_DECLARE_METATYPE(ravix::HeaderOnePopupData)
Q_DECLARE_METATYPE(ravix::HeaderTwoPopupData)
