#pragma once

#include "Design/tokens/FontData.h"
#include "Design/common/Kit.h"

#include <QColor>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <concepts>

namespace ravix {

// What a bottom sheet's record offers: the backdrop colour and the panel's fill, top corner radius and
// paddings. The sheets read any record that has these fields (QML reads them by name).
// clang-format 14 breaks requires-expressions apart.
// clang-format off
template<typename T>
concept BottomSheetData = requires(T data) {
    { data.dimmColor } -> std::convertible_to<QColor>;
    { data.backgroundColor } -> std::convertible_to<QColor>;
    { data.cornerRadius } -> std::convertible_to<qreal>;
    { data.horizontalPadding } -> std::convertible_to<qreal>;
    { data.topPadding } -> std::convertible_to<qreal>;
    { data.bottomPadding } -> std::convertible_to<qreal>;
};

// What a row record offers: the eleven fields of BasicBottomSheetItemData (`cornerRaius` so spelled).
template<typename T>
concept BottomSheetItemData = requires(T data) {
    { data.textColor } -> std::convertible_to<QColor>;
    { data.font } -> std::convertible_to<FontData>;
    { data.backgroundColor } -> std::convertible_to<QColor>;
    { data.cornerRaius } -> std::convertible_to<qreal>;
    { data.verticalPadding } -> std::convertible_to<qreal>;
    { data.horizontalPadding } -> std::convertible_to<qreal>;
    { data.icon } -> std::convertible_to<QString>;
    { data.iconColor } -> std::convertible_to<QColor>;
    { data.iconAlignment } -> std::convertible_to<IconAlignment>;
    { data.iconSize } -> std::convertible_to<qreal>;
    { data.spacing } -> std::convertible_to<qreal>;
};

// What a row view offers: its text and its row record.
template<typename T>
concept BottomSheetItem = requires(T item) {
    { item.text } -> std::convertible_to<QString>;
    requires BottomSheetItemData<decltype(item.data)>;
};
// clang-format on

// The basic sheet's record.
struct BasicBottomSheetData
{
    Q_GADGET
    QML_ANONYMOUS // registered, so that qmllint knows the properties that hold it
    Q_PROPERTY(QColor dimmColor MEMBER dimmColor)
    Q_PROPERTY(QColor backgroundColor MEMBER backgroundColor)
    Q_PROPERTY(qreal cornerRadius MEMBER cornerRadius)
    Q_PROPERTY(qreal horizontalPadding MEMBER horizontalPadding)
    Q_PROPERTY(qreal topPadding MEMBER topPadding)
    Q_PROPERTY(qreal bottomPadding MEMBER bottomPadding)

public:
    BasicBottomSheetData() = default;
    BasicBottomSheetData(QColor dimmColor, QColor backgroundColor, qreal cornerRadius,
            qreal horizontalPadding, qreal topPadding, qreal bottomPadding)
        : dimmColor(dimmColor)
        , backgroundColor(backgroundColor)
        , cornerRadius(cornerRadius)
        , horizontalPadding(horizontalPadding)
        , topPadding(topPadding)
        , bottomPadding(bottomPadding)
    {
    }

    QColor dimmColor; // the backdrop behind the shown sheet
    QColor backgroundColor;
    qreal cornerRadius = 0; // the panel's two top corners
    qreal horizontalPadding = 0;
    qreal topPadding = 0;
    qreal bottomPadding = 0;

    bool operator==(const BasicBottomSheetData&) const = default;
};

// The header sheet's record: BasicBottomSheetData and the space under the header.
struct HeaderBottomSheetData
{
    Q_GADGET
    QML_ANONYMOUS // registered, so that qmllint knows the properties that hold it
    Q_PROPERTY(QColor dimmColor MEMBER dimmColor)
    Q_PROPERTY(QColor backgroundColor MEMBER backgroundColor)
    Q_PROPERTY(qreal cornerRadius MEMBER cornerRadius)
    Q_PROPERTY(qreal horizontalPadding MEMBER horizontalPadding)
    Q_PROPERTY(qreal topPadding MEMBER topPadding)
    Q_PROPERTY(qreal bottomPadding MEMBER bottomPadding)
    Q_PROPERTY(qreal headerPadding MEMBER headerPadding)

public:
    HeaderBottomSheetData() = default;
    HeaderBottomSheetData(QColor dimmColor, QColor backgroundColor, qreal cornerRadius,
            qreal horizontalPadding, qreal topPadding, qreal bottomPadding, qreal headerPadding)
        : dimmColor(dimmColor)
        , backgroundColor(backgroundColor)
        , cornerRadius(cornerRadius)
        , horizontalPadding(horizontalPadding)
        , topPadding(topPadding)
        , bottomPadding(bottomPadding)
        , headerPadding(headerPadding)
    {
    }

    QColor dimmColor;
    QColor backgroundColor;
    qreal cornerRadius = 0;
    qreal horizontalPadding = 0;
    qreal topPadding = 0;
    qreal bottomPadding = 0;
    qreal headerPadding = 0; // below the header, above the first row

    bool operator==(const HeaderBottomSheetData&) const = default;
};

// One row style: the text and an optional template icon (before the text or at the trailing end), padded,
// filled and clipped at `cornerRaius`.
struct BasicBottomSheetItemData
{
    Q_GADGET
    QML_ANONYMOUS // registered, so that qmllint knows the properties that hold it
    Q_PROPERTY(QColor textColor MEMBER textColor)
    Q_PROPERTY(ravix::FontData font MEMBER font CONSTANT)
    Q_PROPERTY(QColor backgroundColor MEMBER backgroundColor)
    Q_PROPERTY(qreal cornerRaius MEMBER cornerRaius)
    Q_PROPERTY(qreal verticalPadding MEMBER verticalPadding)
    Q_PROPERTY(qreal horizontalPadding MEMBER horizontalPadding)
    Q_PROPERTY(QString icon MEMBER icon)
    Q_PROPERTY(QColor iconColor MEMBER iconColor)
    Q_PROPERTY(ravix::Kit::IconAlignment iconAlignment MEMBER iconAlignment)
    Q_PROPERTY(qreal iconSize MEMBER iconSize)
    Q_PROPERTY(qreal spacing MEMBER spacing)

public:
    QColor textColor{};
    FontData font{};
    QColor backgroundColor{};
    qreal cornerRaius = 0;
    qreal verticalPadding = 0;
    qreal horizontalPadding = 0;
    QString icon{}; // asset name; empty: no icon
    QColor iconColor{};
    IconAlignment iconAlignment = IconAlignment::left;
    qreal iconSize = 0;
    qreal spacing = 0;

    bool operator==(const BasicBottomSheetItemData&) const = default;
};

static_assert(BottomSheetData<BasicBottomSheetData>);
static_assert(BottomSheetData<HeaderBottomSheetData>);
static_assert(BottomSheetItemData<BasicBottomSheetItemData>);

} // namespace ravix

Q_DECLARE_METATYPE(ravix::BasicBottomSheetData)
Q_DECLARE_METATYPE(ravix::HeaderBottomSheetData)
Q_DECLARE_METATYPE(ravix::BasicBottomSheetItemData)
