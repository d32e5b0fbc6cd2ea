import QtQuick
import Design

// The closed face of a drop-down (a BoxDropDownData `record`): `text` on the leading side taking the width
// the trailing icon leaves, on a rounded background with an outline centred on its edge. As wide as its
// parent; as high as the taller of text and icon plus the vertical padding. Draws only.
Item {
    id: root

    property string text
    // var: callers may pass a plain object (README), which Qt 6.4 cannot assign to a typed record
    required property var record
    readonly property real textWidth: Math.max(0, width - record.textHorizontalPadding - record.spacing
                                                  - record.iconSize - record.iconHorizontalPadding)

    width: parent ? parent.width : implicitWidth
    implicitWidth: record.textHorizontalPadding + label.implicitWidth + record.spacing + record.iconSize
                   + record.iconHorizontalPadding
    implicitHeight: Math.max(label.height, record.iconSize) + 2 * record.verticalPadding

    RoundedCornerShape {
        anchors.fill: parent
        radius: root.record.cornerRadius
        fillColor: root.record.backgroundColor
    }

    StyledText {
        id: label

        objectName: "text"
        x: root.record.textHorizontalPadding
        width: root.textWidth
        anchors.verticalCenter: parent.verticalCenter
        fontData: root.record.font
        text: root.text
        color: root.record.textColor
    }

    AssetImage {
        objectName: "icon"
        x: root.width - root.record.iconHorizontalPadding - width
        anchors.verticalCenter: parent.verticalCenter
        width: root.record.iconSize
        height: root.record.iconSize
        source: root.record.icon || ""
        tint: root.record.iconColor
        fillMode: AssetImage.Stretch
    }

    RoundedCornerShape {
        objectName: "outline"
        anchors.fill: parent
        anchors.margins: -root.record.outlineWidth / 2
        inset: root.record.outlineWidth / 2
        radius: root.record.cornerRadius
        strokeWidth: root.record.outlineWidth
        strokeColor: root.record.outlineColor
    }
}
