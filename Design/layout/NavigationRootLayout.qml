import QtQuick
import QtQuick.Controls.Basic as QQC2
import Design

// A navigation stack that mirrors the caller's `path` (a list of values): its root page is `content` (built
// once) at its own size, centred over `backgroundColor`; each entry of the path adds a page made from
// `destination` with the entry as `value` and its position as `index`. A longer path pushes, a shorter
// one pops back to the common part, an empty one shows the root. A desktop window has no safe areas, so
// `isFullBackground` draws the same either way. The stack, the root page and its content take the focus,
// so an item of the content that asks for it gets the keys once the layout has them.
Item {
    id: root

    property var path: []
    property color backgroundColor: "white"
    property bool isFullBackground: true
    property Component content
    property Component destination
    readonly property alias depth: stack.depth
    readonly property Item currentPage: stack.currentItem

    function entries() {
        if (!path)
            return [];
        const list = [];
        for (let i = 0; i < path.length; ++i)
            list.push(path[i]);
        return list;
    }

    function sync() {
        if (!stack.ready)
            return;
        const wanted = entries();
        let common = 0;
        while (common < wanted.length && common + 1 < stack.depth
               && Design.sameValue(stack.get(common + 1, QQC2.StackView.DontLoad).value, wanted[common]))
            ++common;
        if (stack.depth > common + 1)
            stack.pop(stack.get(common, QQC2.StackView.DontLoad));
        for (let i = common; i < wanted.length; ++i)
            stack.push(root.destination, {value: wanted[i], index: i});
    }

    onPathChanged: sync()

    QQC2.StackView {
        id: stack

        property bool ready: false

        objectName: "stack"
        anchors.fill: parent
        focus: true
        initialItem: rootPage
        Component.onCompleted: {
            ready = true;
            root.sync();
        }
    }

    Component {
        id: rootPage

        // A scope of its own: the stack gives the page the focus, and the page passes it to the content.
        FocusScope {
            objectName: "rootPage"

            Rectangle {
                objectName: "background"
                anchors.fill: parent
                color: root.backgroundColor
            }

            Loader {
                objectName: "content"
                anchors.centerIn: parent
                focus: true
                Component.onCompleted: sourceComponent = root.content
            }
        }
    }
}
