#pragma once

#include <QObject>
#include <QQmlEngine>

namespace ravix {

// The kit's small vocabularies, also for QML (`Kit.IconAlignment.right`).
namespace Kit {
Q_NAMESPACE
QML_NAMED_ELEMENT(Kit)

// Side of a label's text on which its icon stands.
enum class IconAlignment { left, right };
Q_ENUM_NS(IconAlignment)

// A two-button popup's buttons: one above the other, or side by side.
enum class ButtonAlignment { vertical, horizontal };
Q_ENUM_NS(ButtonAlignment)

// Where the icon or image of IconLabel and ImageLabel stands: before, after, above or below the text.
enum class IconLabelAlignment { left, right, top, bottom };
Q_ENUM_NS(IconLabelAlignment)

// Part of the kit's vocabulary; no view reads it.
enum class CheckboxStatus { enable, seleted, hovered };
Q_ENUM_NS(CheckboxStatus)

// The style record a drop-down list row is drawn with.
enum class RowStyle { enable, hover, select, selectHover };
Q_ENUM_NS(RowStyle)

// What a StatusButton shows over its hidden label.
enum class StatusButtonView { label, press, hover };
Q_ENUM_NS(StatusButtonView)

// Where a header popup's header stands against the card's top edge. Only top and center move it; every
// other value leaves it lying over the card.
enum class VerticalAlignment { top, center, bottom, firstTextBaseline, lastTextBaseline };
Q_ENUM_NS(VerticalAlignment)

// Part of the kit's vocabulary; no view reads it.
enum class TextFieldStatus { enable, disable, focused, hovered };
Q_ENUM_NS(TextFieldStatus)

} // namespace Kit

using Kit::ButtonAlignment;
using Kit::CheckboxStatus;
using Kit::IconAlignment;
using Kit::IconLabelAlignment;
using Kit::TextFieldStatus;
using Kit::VerticalAlignment;

} // namespace ravix
