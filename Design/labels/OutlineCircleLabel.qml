import QtQuick
import Design

// A disc of `size` (always drawn; the `background` gradient, else `backgroundColor`) with, only when the
// record has an icon, the template icon and a ring centred on its edge; and a side text (only with a font and
// a non-empty text): `left` puts the disc left of the text, `right` right of it. An OutlineCircleLabelData
// `record`. The side text stays on one line, unless `textWidth` (for the disc and the text together)
// is set: then it wraps at word boundaries within it.
Row {
    id: root

    property real textWidth: -1
    // var: FillCircleLabel's records come through it too, and callers may pass a plain object
    required property var record
    readonly property bool hasIcon: !!record.icon
    readonly property bool showsText: Design.hasFont(record.font) && !!record.text
    readonly property bool discFirst: record.iconAlignment !== Design.alignRight

    spacing: record.spacing

    CircleSideText {
        objectName: "textBefore"
        visible: root.showsText && !root.discFirst
        record: root.record
        maxWidth: root.textWidth < 0 ? -1 : root.textWidth - root.record.size - root.spacing
    }

    Item {
        objectName: "badge"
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
            visible: root.hasIcon
            anchors.centerIn: parent
            width: root.record.iconSize
            height: root.record.iconSize
            source: root.record.icon || ""
            tint: root.record.iconColor
        }

        RoundedCornerShape {
            objectName: "ring"
            visible: root.hasIcon
            anchors.fill: parent
            anchors.margins: -root.record.borderWidth / 2
            inset: root.record.borderWidth / 2
            radius: root.record.size / 2
            strokeWidth: root.record.borderWidth
            strokeColor: root.record.borderColor
            strokeGradient: root.record.border
        }
    }

    CircleSideText {
        objectName: "textAfter"
        visible: root.showsText && root.discFirst
        record: root.record
        maxWidth: root.textWidth < 0 ? -1 : root.textWidth - root.record.size - root.spacing
    }
}
