import QtQuick
import Design

// The side text of the circle labels: the record's text in its font and text colour; on one line, or
// wrapped within `maxWidth` when that is not negative.
StyledText {
    // var: takes both circle labels' records, and callers may pass a plain object
    required property var record
    property real maxWidth: -1

    width: maxWidth < 0 ? implicitWidth : Math.min(implicitWidth, maxWidth)
    wrapMode: maxWidth < 0 ? Text.NoWrap : Text.WordWrap
    anchors.verticalCenter: parent ? parent.verticalCenter : undefined
    fontData: record.font
    text: Design.hasFont(record.font) ? record.text : ""
    color: record.textColor
}
