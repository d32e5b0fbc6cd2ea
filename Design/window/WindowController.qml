import QtQuick
import Design

// Once made, queues the styling of the application's first window (close and minimise buttons, no zoom).
Item {
    Component.onCompleted: WindowStyle.setWindowMinController()
}
