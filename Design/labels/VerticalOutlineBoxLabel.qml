import QtQuick
import Design

// VerticalFillBoxLabel with a border centred on the edge (a VerticalOutlineBoxLabelData `record`): the
// `border` gradient, else `borderColor`.
Item {
    id: root

    // var: callers may pass a plain object (README), which Qt 6.4 cannot assign to a typed record
    required property var record

    implicitWidth: content.width + 2 * record.horizontalPadding
    implicitHeight: content.height + 2 * record.verticalPadding
    width: implicitWidth
    height: implicitHeight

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

    VerticalBoxLabelContent {
        id: content

        anchors.centerIn: parent
        record: root.record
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
