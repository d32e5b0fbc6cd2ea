import QtQuick
import Design

// A text over a line 1 point high in the text's colour, `spacing` apart, at its ideal size whatever the
// container offers. An UnderlineLabelData `record`.
Column {
    id: root

    // var: callers may pass a plain object (README), which Qt 6.4 cannot assign to a typed record
    required property var record

    spacing: record.spacing

    StyledText {
        id: label

        objectName: "text"
        anchors.horizontalCenter: parent.horizontalCenter
        fontData: root.record.font
        text: root.record.text
        color: root.record.color
        wrapMode: Text.NoWrap
    }

    LineDivider {
        objectName: "line"
        width: label.width
        thickness: Design.underlineHeight
        color: root.record.color
    }
}
