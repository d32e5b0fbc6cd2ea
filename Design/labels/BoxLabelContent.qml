import QtQuick
import Design

// The row of a horizontal box label: the template icon (when the record has one) left or right of the text;
// the text is always there, centred line by line and wrapped at `maximumWidth`.
Row {
    id: root

    // var: takes both box labels' records, and callers may pass a plain object
    required property var record
    property real maximumWidth: Infinity
    property bool iconRight: false
    readonly property bool hasIcon: !!record.icon
    readonly property real iconRoom: hasIcon ? record.iconSize + record.spacing : 0

    spacing: record.spacing

    AssetImage {
        objectName: "iconLeft"
        visible: root.hasIcon && !root.iconRight
        anchors.verticalCenter: parent.verticalCenter
        width: root.record.iconSize
        height: root.record.iconSize
        source: root.record.icon || ""
        tint: root.record.iconColor
    }

    StyledText {
        objectName: "text"
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(0, Math.min(implicitWidth, root.maximumWidth - root.iconRoom))
        fontData: root.record.font
        text: root.record.text
        color: root.record.textColor
        horizontalAlignment: Text.AlignHCenter
    }

    AssetImage {
        objectName: "iconRight"
        visible: root.hasIcon && root.iconRight
        anchors.verticalCenter: parent.verticalCenter
        width: root.record.iconSize
        height: root.record.iconSize
        source: root.record.icon || ""
        tint: root.record.iconColor
    }
}
