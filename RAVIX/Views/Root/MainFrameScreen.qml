import QtQuick
import RAVIX

// The main frame under the logo bar. Loaded by its address when it is first shown, so that the splash's
// first frame does not wait for the types it uses.
Column {
    LogoHeader {}

    TabNavigationView {
        width: parent.width
        height: parent.height - y
    }
}
