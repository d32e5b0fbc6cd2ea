import QtQuick
import Design

// A rectangular button face (an OutlineBoxLabelData `record`): text and optional template icon (left or right
// of it), padded, centred, as wide as its parent; the gradient `background` under `backgroundColor`, rounded
// corners, and a border centred on the edge (the `border` gradient, else `borderColor`).
Item {
    id: root

    // var: FillBoxLabel's records come through it too, and callers may pass a plain object
    required property var record
    readonly property bool hasIcon: !!record.icon
    readonly property bool iconRight: record.iconAlignment === Design.alignRight

    width: parent ? parent.width : implicitWidth
    implicitWidth: content.implicitWidth + 2 * record.horizontalPadding
    implicitHeight: content.height + 2 * record.verticalPadding

    RoundedCornerShape {
        objectName: "gradient"
        anchors.fill: parent
        radius: root.record.cornerRadius
        fillGradient: root.record.background
    }

    RoundedCornerShape {
        objectName: "fill"
        anchors.fill: parent
        radius: root.record.cornerRadius
        fillColor: root.record.backgroundColor
    }

    BoxLabelContent {
        id: content

        anchors.centerIn: parent
        record: root.record
        maximumWidth: root.width - 2 * root.record.horizontalPadding
        iconRight: root.iconRight
    }

    RoundedCornerShape {
        objectName: "border"
        anchors.fill: parent
        anchors.margins: -root.record.borderWidth / 2
        inset: root.record.borderWidth / 2
        radius: root.record.cornerRadius
        strokeWidth: root.record.borderWidth
        strokeColor: root.record.borderColor
        strokeGradient: root.record.border
    }
}
