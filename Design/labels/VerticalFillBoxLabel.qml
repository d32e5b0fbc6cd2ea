import QtQuick
import Design

// A content-sized face (a VerticalFillBoxLabelData `record`): the template icon above the text; the text
// shows only with a font and a non-empty text. The gradient `background` lies under `backgroundColor`.
Item {
    id: root

    // var: VerticalOutlineBoxLabel's records come through it too, and callers may pass a plain object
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
}
