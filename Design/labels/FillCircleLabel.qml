import QtQuick
import Design

// A disc with the template icon, drawn only when the record has an icon (no ring), and a side text as in
// OutlineCircleLabel. A FillCircleLabelData `record`.
Row {
    id: root

    // var: callers may pass a plain object (README), which Qt 6.4 cannot assign to a typed record
    required property var record
    readonly property bool hasIcon: !!record.icon
    readonly property bool showsText: Design.hasFont(record.font) && !!record.text
    readonly property bool discFirst: record.iconAlignment !== Design.alignRight

    spacing: record.spacing

    CircleSideText {
        objectName: "textBefore"
        visible: root.showsText && !root.discFirst
        record: root.record
    }

    Item {
        objectName: "badge"
        visible: root.hasIcon
        width: root.record.size
        height: root.record.size
        anchors.verticalCenter: parent.verticalCenter

        RoundedCornerShape {
            objectName: "disc"
            anchors.fill: parent
            radius: width / 2
            fillColor: root.record.backgroundColor
            fillGradient: root.record.background
        }

        AssetImage {
            objectName: "icon"
            anchors.centerIn: parent
            width: root.record.iconSize
            height: root.record.iconSize
            source: root.record.icon || ""
            tint: root.record.iconColor
        }
    }

    CircleSideText {
        objectName: "textAfter"
        visible: root.showsText && root.discFirst
        record: root.record
    }
}
