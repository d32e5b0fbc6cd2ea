import QtQuick
import Design
import RAVIX

// The first screen: the logo on grey while the splash screen model decides where to go. When both of
// its start attempts failed, a message and a retry button stand under the logo.
Item {
    id: root

    readonly property alias viewModel: viewModel

    objectName: "splash"

    Component.onCompleted: viewModel.run()

    SplashViewModel {
        id: viewModel
    }

    Rectangle {
        anchors.fill: parent
        color: Tokens.gray10
    }

    AppLogo {
        id: logo

        objectName: "splashLogo"
        width: 112
        anchors.centerIn: parent
    }

    // Made when shown (see StartFailedView), by its address: the first frame waits for none of its types.
    Loader {
        id: startFailed

        active: viewModel.isStartFailed
        source: "StartFailedView.qml"
        anchors.top: logo.bottom
        anchors.topMargin: 40
        anchors.horizontalCenter: parent.horizontalCenter
    }

    Binding {
        target: startFailed.item
        property: "viewModel"
        value: viewModel
    }

    Binding {
        target: startFailed.item
        property: "maxTextWidth"
        value: root.width - 40
    }
}
