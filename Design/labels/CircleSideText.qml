import QtQuick
import Design

// The side text of the circle labels: the record's text in its font and text colour.
StyledText {
    // var: takes both circle labels' records, and callers may pass a plain object
    required property var record

    anchors.verticalCenter: parent ? parent.verticalCenter : undefined
    fontData: record.font
    text: Design.hasFont(record.font) ? record.text : ""
    color: record.textColor
}
