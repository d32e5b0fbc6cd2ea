import QtQuick
import Design
import RAVIX

// The connect controls of the detail: the protocol radio buttons (hidden for an ended service, locked
// while this service's tunnel is up) and the button area the screen model's button status picks. Every
// action goes to the screen model.
Column {
    id: root

    required property VPNDetailViewModel viewModel
    property real spacingRadioButton: 16
    readonly property int status: viewModel.buttonStatus
    readonly property real half: (width - 8) / 2

    spacing: spacingRadioButton

    Row {
        objectName: "radioRow"
        visible: root.viewModel.isRadioRowVisible
        spacing: root.spacingRadioButton
        anchors.horizontalCenter: parent.horizontalCenter

        BasicButton {
            objectName: "radioOpenVPN"
            enabled: root.viewModel.isRadioEnabled
            label: ImageLabel { record: root.viewModel.dataRaioOpenVPN }
            onClicked: root.viewModel.selectOpenVPN()
        }

        BasicButton {
            objectName: "radioIKEv2"
            enabled: root.viewModel.isRadioEnabled
            label: ImageLabel { record: root.viewModel.dataRadioIKEv2 }
            onClicked: root.viewModel.selectIKEv2()
        }
    }

    // The apply button alone, for a service that has ended.
    BasicButton {
        objectName: "applyButton"
        visible: root.status === VPNDetailViewModel.ButtonStatus.serviceApply
        width: root.width
        label: OutlineBoxLabel { width: root.width; record: Presets.serviceApplyButton }
        onClicked: root.viewModel.applyService()
    }

    Row {
        objectName: "buttonArea"
        visible: root.status !== VPNDetailViewModel.ButtonStatus.serviceApply
        spacing: 8

        // The Connect side: live in `connect`, dead in `disconnect`, a plain label in `onlyDisconnect`.
        StatusButton {
            objectName: "connectButton"
            visible: root.status === VPNDetailViewModel.ButtonStatus.connect
            enabled: root.viewModel.isConnectEnabled
            width: root.half
            animationDuration: 100
            label: OutlineBoxLabel {
                width: root.half
                record: root.viewModel.isConnectEnabled ? Presets.connectButton : Presets.connectButtonDisabled
            }
            press: OutlineBoxLabel { width: root.half; record: Presets.connectButtonPressed }
            hover: OutlineBoxLabel { width: root.half; record: Presets.connectButtonPressed }
            onClicked: root.viewModel.connectButton()
        }

        BasicButton {
            objectName: "connectButtonDead"
            visible: root.status === VPNDetailViewModel.ButtonStatus.disconnect
            enabled: false
            width: root.half
            label: OutlineBoxLabel { width: root.half; record: Presets.connectButtonDisabled }
        }

        OutlineBoxLabel {
            objectName: "connectLabel"
            visible: root.status === VPNDetailViewModel.ButtonStatus.onlyDisconnect
            width: root.half
            record: Presets.connectButtonDisabled
        }

        // The Disconnect side: dead in `connect`, live in `disconnect` (only for this service's tunnel),
        // plain in `onlyDisconnect`.
        BasicButton {
            objectName: "disconnectButtonDead"
            visible: root.status === VPNDetailViewModel.ButtonStatus.connect
            enabled: false
            width: root.half
            label: OutlineBoxLabel { width: root.half; record: Presets.disconnectButtonDisabled }
        }

        StatusButton {
            objectName: "disconnectButton"
            visible: root.status === VPNDetailViewModel.ButtonStatus.disconnect
            enabled: root.viewModel.isDisconnectEnabled
            width: root.half
            animationDuration: 100
            label: OutlineBoxLabel {
                width: root.half
                record: root.viewModel.isDisconnectEnabled ? Presets.disconnectButton : Presets.disconnectButtonDisabled
            }
            press: OutlineBoxLabel { width: root.half; record: Presets.disconnectButtonPressed }
            hover: OutlineBoxLabel { width: root.half; record: Presets.disconnectButtonPressed }
            onClicked: root.viewModel.disconnectButton(true)
        }

        BasicButton {
            objectName: "onlyDisconnectButton"
            visible: root.status === VPNDetailViewModel.ButtonStatus.onlyDisconnect
            enabled: root.viewModel.isDisconnectEnabled
            width: root.half
            label: OutlineBoxLabel {
                width: root.half
                record: root.viewModel.isDisconnectEnabled ? Presets.disconnectButton : Presets.disconnectButtonDisabled
            }
            onClicked: root.viewModel.disconnectButton(false)
        }
    }

    // What Alt with the connect key does on this screen, while it can: which service it connects and how.
    StyledText {
        objectName: "shortcutHint"
        visible: AppManager.connectShortcut !== "" && root.status === VPNDetailViewModel.ButtonStatus.connect
        width: root.width
        horizontalAlignment: Text.AlignHCenter
        fontData: Tokens.regular12
        color: Tokens.gray50
        text: Design.localized("Shortcut_Connect_Hint")
                  .arg(Design.localized("option") + "+" + AppManager.connectShortcut.toUpperCase())
                  .arg(root.viewModel.subID)
                  .arg(root.viewModel.isOpenVPNSelected ? "OpenVPN" : "IKEv2")
        wrapMode: Text.NoWrap
        elide: Text.ElideMiddle
    }
}
