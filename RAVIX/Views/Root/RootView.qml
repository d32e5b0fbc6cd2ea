import QtQuick
import QtQuick.Window
import Design
import RAVIX

// The window: the splash screen, the login screen or the main frame by the root status, the one popup
// over them, and the hidden Alt + key shortcut that disconnects from any screen. The controller (C++)
// answers the application-wide notifications. Each root screen sets the window's content size through
// the kit's WindowMinSize when it is made; the window accessor hands the window to the controller, which
// makes it fixed.
Window {
    id: root

    required property RootController controller
    readonly property int rootView: AppManager.rootView

    objectName: "rootWindow"
    title: "RAVIX"
    color: Tokens.gray10
    // Until the splash screen's helper sizes it.
    width: 320
    height: 444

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

    WindowAccessor {
        onWindowFound: window => root.controller.configureWindow(window)
    }

    Component {
        id: splash

        WindowMinSize {
            objectName: "windowSize"
            minimumWidth: root.controller.windowSize(Screens.RootStatus.splash).width
            minimumHeight: root.controller.windowSize(Screens.RootStatus.splash).height

            SplashView {
                anchors.fill: parent
            }
        }
    }

    Component {
        id: login

        WindowMinSize {
            objectName: "windowSize"
            minimumWidth: root.controller.windowSize(Screens.RootStatus.login).width
            minimumHeight: root.controller.windowSize(Screens.RootStatus.login).height

            Loader {
                anchors.fill: parent
                focus: true
                source: "LoginScreen.qml"
            }
        }
    }

    Component {
        id: mainFrame

        WindowMinSize {
            objectName: "windowSize"
            minimumWidth: root.controller.windowSize(Screens.RootStatus.navigation).width
            minimumHeight: root.controller.windowSize(Screens.RootStatus.navigation).height

            Loader {
                anchors.fill: parent
                focus: true
                source: "MainFrameScreen.qml"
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

    // Made by its address once the first frame is out (nothing raises a popup before): the first frame
    // waits for none of the popups' types.
    Loader {
        id: popup
        anchors.fill: parent
        active: root.controller.afterFirstFrame
        source: "RootPopup.qml"
    }

    // A popup that closes over a screen it replaced hands the keys back to the window's screen.
    Binding {
        target: popup.item
        property: "fallbackFocus"
        value: screen
        when: popup.item !== null
    }
}
