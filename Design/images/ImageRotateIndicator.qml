import QtQuick
import Design

// An image stretched to `size` × `size` that turns about its centre without end once shown: one turn takes
// `duration` / `speed` milliseconds with `easing`, every turn starting again from 0 degrees. Unrotated until
// it is first shown.
Item {
    id: root

    property string image
    property real size
    property int duration: 1000
    property int easing: Easing.Linear
    property real speed: 1
    readonly property real turnDuration: speed > 0 ? duration / speed : duration

    width: size
    height: size

    AssetImage {
        id: picture

        objectName: "image"
        anchors.fill: parent
        source: root.image
        fillMode: AssetImage.Stretch
    }

    RotationAnimator {
        id: spin

        target: picture
        from: 0
        to: 360
        duration: root.turnDuration
        easing.type: root.easing
        loops: Animation.Infinite
        running: root.visible
    }
}
