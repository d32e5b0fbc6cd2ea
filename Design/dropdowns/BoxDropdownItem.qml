import QtQuick
import Design

// One row of a drop-down list (a BoxDropdownItemData `record`): padded text on a rounded background, as wide
// as its parent, the text at the leading edge. No outline.
Item {
    id: root

    property string text
    // var: callers may pass a plain object (README), which Qt 6.4 cannot assign to a typed record
    required property var record

    width: parent ? parent.width : implicitWidth
    implicitWidth: label.implicitWidth + 2 * record.horizontalPadding
    implicitHeight: label.height + 2 * record.verticalPadding

    RoundedCornerShape {
        objectName: "background"
        anchors.fill: parent
        radius: root.record.cornerRadius
        fillColor: root.record.backgroundColor
    }

    StyledText {
        id: label

        objectName: "text"
        x: root.record.horizontalPadding
        y: root.record.verticalPadding
        width: Math.max(0, root.width - 2 * root.record.horizontalPadding)
        fontData: root.record.font
        text: root.text
        color: root.record.textColor
    }
}
