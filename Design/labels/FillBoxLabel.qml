import QtQuick
import Design

// A filled rectangular button face (a FillBoxLabelData `record`): as OutlineBoxLabel without a border, and
// with the gradient `background` above `backgroundColor`.
Item {
    id: root

    // var: callers may pass a plain object (README), which Qt 6.4 cannot assign to a typed record
    required property var record

    width: parent ? parent.width : implicitWidth
    implicitWidth: content.implicitWidth + 2 * record.horizontalPadding
    implicitHeight: content.height + 2 * record.verticalPadding

    RoundedCornerShape {
        objectName: "fill"
        anchors.fill: parent
        radius: root.record.cornerRadius
        fillColor: root.record.backgroundColor
    }

    RoundedCornerShape {
        objectName: "gradient"
        anchors.fill: parent
        radius: root.record.cornerRadius
        fillGradient: root.record.background
    }

    BoxLabelContent {
        id: content

        anchors.centerIn: parent
        record: root.record
        maximumWidth: root.width - 2 * root.record.horizontalPadding
        iconRight: root.record.iconAlignment === Design.alignRight
    }
}
