import QtQuick
import QtQuick.Window
import Design
import RAVIX

// The window: the splash screen, the login screen or the main frame by the root status, the one popup
// over them, and the hidden Alt + key shortcut that disconnects from any screen. The controller (C++)
// answers the application-wide notifications; the window's size per root screen is set from C++.
Window {
    id: root

    required property RootController controller
    readonly property int rootView: AppManager.rootView

    objectName: "rootWindow"
    title: "RAVIX"
    color: Tokens.gray10

    onRootViewChanged: fadeIn.restart()

    Loader {
        id: screen

        objectName: "rootContent"
        anchors.fill: parent
        sourceComponent: root.rootView === Screens.RootStatus.splash ? splash
                       : root.rootView === Screens.RootStatus.login ? login : mainFrame
        focus: true

        NumberAnimation {
            id: fadeIn

            target: screen.item
            property: "opacity"
            from: 0
            to: 1
            duration: 250
        }
    }

    Component {
        id: splash

        SplashView {}
    }

    Component {
        id: login

        Column {
            LogoHeader {}

            LoginView {
                width: parent.width
                height: root.height - y
            }
        }
    }

    Component {
        id: mainFrame

        Column {
            LogoHeader {}

            TabNavigationView {
                width: parent.width
                height: root.height - y
            }
        }
    }

    // Alt with the stored key; none while no key is stored.
    Shortcut {
        objectName: "disconnectShortcut"
        enabled: AppManager.disconnectShortcut !== ""
        sequence: "Alt+" + AppManager.disconnectShortcut
        context: Qt.ApplicationShortcut
        onActivated: root.controller.disconnectShortcut()
    }

    PopupView {
        objectName: "popup"
        anchors.fill: parent
        visible: AppManager.isRootPopup && AppManager.rootPopup !== undefined
        popup: AppManager.rootPopup
    }
}
