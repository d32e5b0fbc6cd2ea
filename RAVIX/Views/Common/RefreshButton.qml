import QtQuick
import Design
import RAVIX

// The title bar's refresh button: the circled "Refresh" face, in the main brand colour while pressed or
// pointed at.
StatusButton {
    id: root

    property var idle: Presets.refreshButton
    property var active: Presets.refreshButtonPressed

    objectName: "refreshButton"
    animationDuration: 100
    label: face
    press: activeFace
    hover: activeFace

    Component {
        id: face

        OutlineCircleLabel {
            record: root.idle
        }
    }

    Component {
        id: activeFace

        OutlineCircleLabel {
            record: root.active
        }
    }
}
