import QtQuick
import Design

// Gives its content at least `minimumWidth` × `minimumHeight` and, once it is made, sets the window's
// content area to exactly that size (the values it had then: later changes move only the minimums).
// Each newly made WindowMinSize sizes the window again, so a root screen puts one on each branch.
Item {
    id: root

    property real minimumWidth
    property real minimumHeight
    default property alias content: body.data

    width: Math.max(minimumWidth, parent ? parent.width : 0)
    height: Math.max(minimumHeight, parent ? parent.height : 0)
    implicitWidth: minimumWidth
    implicitHeight: minimumHeight

    Item {
        id: body

        anchors.fill: parent
    }

    WindowAccessor {
        property size wanted

        Component.onCompleted: wanted = Qt.size(root.minimumWidth, root.minimumHeight)
        onWindowFound: window => WindowStyle.setContentSize(window, wanted.width, wanted.height)
    }
}
