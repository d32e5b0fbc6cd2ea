import QtQuick

// Hands the window that shows it to windowFound(window), once, on the turn of the event loop after it is
// made; when it has no window by then it never calls, not even later. The pending call dies with the item.
Item {
    id: root

    signal windowFound(var window)

    Timer {
        interval: 0
        running: true
        onTriggered: {
            if (root.Window.window)
                root.windowFound(root.Window.window);
        }
    }
}
