import QtQuick
import Design

// The check box of a SquareCheckboxData `record`: the box (fill, outline centred on its edge, template mark)
// and, with both a text and a font, the text beside it, wrapped at `maximumWidth`, with the box centred on it. Draws only; the caller handles taps and swaps the
// record.
Row {
    id: root

    // var: callers may pass a plain object (README), which Qt 6.4 cannot assign to a typed record
    required property var record
    property real maximumWidth: Infinity // the text wraps to keep the whole check box within it
    readonly property bool showsText: record.text !== undefined && record.text !== null && Design.hasFont(record.font)

    spacing: record.spacing

    Item {
        id: box

        objectName: "box"
        width: root.record.size
        height: root.record.size
        anchors.verticalCenter: parent.verticalCenter

        RoundedCornerShape {
            anchors.fill: parent
            radius: root.record.cornerRadius
            fillColor: root.record.backgroundColor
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

        AssetImage {
            objectName: "mark"
            visible: !!root.record.icon
            anchors.centerIn: parent
            width: root.record.iconSize
            height: root.record.iconSize
            source: root.record.icon || ""
            tint: root.record.foregroundColor
            fillMode: AssetImage.Stretch
        }
    }

    StyledText {
        objectName: "text"
        visible: root.showsText
        anchors.verticalCenter: parent.verticalCenter
        fontData: root.record.font
        text: root.showsText ? root.record.text : ""
        color: root.record.textColor
        horizontalAlignment: Text.AlignLeft
        width: Math.max(0, Math.min(implicitWidth, root.maximumWidth - root.record.size - root.spacing))
    }
}
