import QtQuick
import RAVIX

// The login screen under the logo bar. Loaded by its address when it is first shown, so that the
// splash's first frame does not wait for the types it uses.
FocusScope {
    focus: true

    Column {
        anchors.fill: parent

        LogoHeader {}

        LoginView {
            width: parent.width
            focus: true // the form takes the keys as it shows
            height: parent.height - y
        }
    }
}
