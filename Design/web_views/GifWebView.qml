import QtQuick
import Design

// Plays the application's GIF `name` (its "gif" file among the assets; "Loading" is the loading animation)
// fitted into the view on a transparent background. Without such a file it shows an empty view's white
// background. Loaded once, when it is made.
Item {
    id: root

    property string name

    Component.onCompleted: gif.source = Design.gifUrl(name)

    Rectangle {
        objectName: "emptyBackground"
        anchors.fill: parent
        visible: String(gif.source) === ""
        color: "white"
    }

    AnimatedImage {
        id: gif

        objectName: "gif"
        anchors.fill: parent
        fillMode: Image.PreserveAspectFit
        playing: root.visible
    }
}
