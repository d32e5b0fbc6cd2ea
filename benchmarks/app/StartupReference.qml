import QtQuick
import QtQuick.Window

// The toolkit's floor: one window, one rectangle, one text.
Window {
    width: 320
    height: 444
    visible: true
    color: "#f2f3f5"

    Rectangle {
        anchors.centerIn: parent
        width: 112
        height: 112
        radius: 24
        color: "#3468ff"
    }

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 40
        font.pixelSize: 13
        text: "RAVIX"
    }
}
