import QtQuick
import QtQuick.Templates as T
import Design

// A button whose label (the `label` component) dims to 0.8 opacity while pressed, with a short critically
// damped transition. `animation` is kept for callers and not read: the transition is always the same.
T.AbstractButton {
    id: root

    property Component label
    property var animation

    implicitWidth: labelLoader.implicitWidth
    implicitHeight: labelLoader.implicitHeight
    background: null
    contentItem: Item {}

    Loader {
        id: labelLoader

        objectName: "label"
        anchors.centerIn: parent
        sourceComponent: root.label
        opacity: root.down ? Design.basicButtonPressedOpacity : 1

        Behavior on opacity {
            NumberAnimation {
                duration: 100
                easing.type: Easing.OutCubic
            }
        }
    }

    FocusRing {
        shown: root.visualFocus
        face: labelLoader.item
    }
}
