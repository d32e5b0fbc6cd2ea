import QtQuick

// Put inside a view (it fills its parent) to learn the view's frame: frameRead(rect) in the coordinates of
// `coordinateSpace` (null: the window's) at every change of the frame, and once more 100 ms after it is
// shown. The delayed report dies with the reader, so it never runs for a view that is gone.
Item {
    id: root

    property Item coordinateSpace: null
    // parent.x and parent.y make the binding follow moves as well as resizes
    readonly property rect frame: parent ? (parent.x, parent.y, mapToItem(coordinateSpace, 0, 0, width, height))
                                         : Qt.rect(0, 0, 0, 0)

    signal frameRead(rect frame)

    function report() {
        root.frameRead(parent ? mapToItem(coordinateSpace, 0, 0, width, height) : Qt.rect(0, 0, 0, 0));
    }

    anchors.fill: parent

    onFrameChanged: report()
    Component.onCompleted: delayed.start()

    Timer {
        id: delayed

        interval: 100
        onTriggered: root.report()
    }
}
