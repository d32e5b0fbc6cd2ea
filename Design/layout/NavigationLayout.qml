import QtQuick
import QtQuick.Controls.Basic as QQC2
import Design

// A navigation stack that keeps its own path, over `backgroundColor`: its root page is `content` (built
// once), stretched to fill the stack. The content pushes and pops through its `StackView.view`; the caller
// neither reads nor sets the path. `isFullBackground` is kept and plays no part.
Item {
    id: root

    property color backgroundColor: "white"
    property bool isFullBackground: true
    property Component content

    Rectangle {
        objectName: "background"
        anchors.fill: parent
        color: root.backgroundColor
    }

    QQC2.StackView {
        objectName: "stack"
        anchors.fill: parent
        initialItem: Loader {
            objectName: "content"
            Component.onCompleted: sourceComponent = root.content
        }
    }
}
