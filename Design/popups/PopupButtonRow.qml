import QtQuick
import Design

// The one-button row of a popup card: the button centred in the full width, as large as its label (or as
// wide as the row when the label fills). A press emits click().
Item {
    id: root

    property Component label

    signal click

    width: parent ? parent.width : implicitWidth
    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight

    PlainButton {
        id: button

        objectName: "button"
        width: fillsWidth ? root.width : Math.min(implicitWidth, root.width)
        height: implicitHeight
        x: (root.width - width) / 2
        label: root.label
        onClicked: root.click()
    }
}
