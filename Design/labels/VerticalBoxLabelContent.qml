import QtQuick
import Design

// The column of a vertical box label: the template icon (when present) above the text (only with a font and
// a non-empty text).
Column {
    id: root

    // var: takes both vertical box labels' records, and callers may pass a plain object
    required property var record
    readonly property bool hasIcon: !!record.icon
    readonly property bool showsText: Design.hasFont(record.font) && !!record.text

    spacing: record.spacing

    AssetImage {
        objectName: "icon"
        visible: root.hasIcon
        anchors.horizontalCenter: parent.horizontalCenter
        width: root.record.iconSize
        height: root.record.iconSize
        source: root.record.icon || ""
        tint: root.record.iconColor
    }

    StyledText {
        objectName: "text"
        visible: root.showsText
        anchors.horizontalCenter: parent.horizontalCenter
        fontData: root.record.font
        text: root.showsText ? root.record.text : ""
        color: root.record.textColor
        horizontalAlignment: Text.AlignHCenter
    }
}
