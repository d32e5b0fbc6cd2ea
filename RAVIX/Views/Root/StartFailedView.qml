import QtQuick
import Design
import RAVIX

// Under the splash's logo once both start attempts failed: the message and the retry button. A file of
// its own, made only when shown: its text needs the kit's fonts and its button the controls' templates,
// both loaded after the first frame.
Column {
    id: root

    property SplashViewModel viewModel
    property real maxTextWidth

    objectName: "startFailed"
    spacing: 16

    StyledText {
        objectName: "startFailedText"
        width: Math.min(implicitWidth, root.maxTextWidth)
        horizontalAlignment: Text.AlignHCenter
        fontData: Tokens.regular13
        color: Tokens.gray70
        text: root.viewModel ? root.viewModel.startFailedMessage : ""
        anchors.horizontalCenter: parent.horizontalCenter
    }

    StatusButton {
        objectName: "retryButton"
        anchors.horizontalCenter: parent.horizontalCenter
        animationDuration: 100
        label: OutlineCircleLabel { record: Presets.refreshButton }
        press: OutlineCircleLabel { record: Presets.refreshButtonPressed }
        hover: OutlineCircleLabel { record: Presets.refreshButtonPressed }
        onClicked: root.viewModel.retry()
    }
}
