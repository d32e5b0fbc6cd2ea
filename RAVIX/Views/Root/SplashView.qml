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

    Column {
        objectName: "startFailed"
        visible: viewModel.isStartFailed
        spacing: 16
        anchors.top: logo.bottom
        anchors.topMargin: 40
        anchors.horizontalCenter: parent.horizontalCenter

        StyledText {
            objectName: "startFailedText"
            width: Math.min(implicitWidth, root.width - 40)
            horizontalAlignment: Text.AlignHCenter
            fontData: Tokens.regular13
            color: Tokens.gray70
            text: viewModel.startFailedMessage
            anchors.horizontalCenter: parent.horizontalCenter
        }

        StatusButton {
            objectName: "retryButton"
            anchors.horizontalCenter: parent.horizontalCenter
            animationDuration: 100
            label: OutlineCircleLabel { record: Presets.refreshButton }
            press: OutlineCircleLabel { record: Presets.refreshButtonPressed }
            hover: OutlineCircleLabel { record: Presets.refreshButtonPressed }
            onClicked: viewModel.retry()
        }
    }
}
