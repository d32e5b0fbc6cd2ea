import QtQuick
import QtQuick.Layouts
import Design
import RAVIX

// The settings rows on white: the member's ID and the version, the three check boxes (save ID,
// auto-login, start at login), the connect and disconnect shortcuts (Alt + a key chosen from a drop-down)
// and Save. The boxes and drop-downs change only the screen model; Save stores them. Each drop-down
// reports its frame in `coordinateSpace` so that the screen can place its list.
Rectangle {
    id: root

    required property SettingViewModel viewModel
    property Item coordinateSpace: root
    // 7 and 14 rather than 10 and 20: with Linux's fonts the rows at 10 and 20 run Save past the bottom
    // of the 412 × 384 window (the check boxes' 6 and the shortcuts' 4 are kept).
    property real spacing: 7
    property real horizontal: 15
    property real vertical: 14
    // 120 rather than 150: at 150 the window's width leaves the shortcut labels cut short in both languages.
    property real dropdownWidth: 120

    implicitHeight: column.height + 2 * vertical
    color: "white"

    component CheckRow: PlainButton {
        id: check

        property bool isOn
        property var checkedLook
        property var uncheckedLook

        label: Component {
            SquareCheckbox {
                record: check.isOn ? check.checkedLook : check.uncheckedLook
            }
        }
    }

    // A shortcut row: the label (cut at the end when the row is narrow), "Alt" "+" and the drop-down at the
    // trailing edge, so that both rows' drop-downs line up.
    component ShortcutRow: RowLayout {
        id: shortcut

        property string labelKey
        property string whereKey
        property int index
        property bool isOpen
        signal pressed
        signal frameRead(rect frame)

        width: parent ? parent.width : implicitWidth
        spacing: 8

        Rectangle {
            Layout.preferredWidth: 8
            Layout.preferredHeight: 3
            color: Tokens.primaryMain
        }

        // The label, and under it where the key acts (a service's page, or every screen).
        Column {
            Layout.fillWidth: true
            Layout.rightMargin: 12

            StyledText {
                objectName: "label"
                width: parent.width
                fontData: Tokens.regular14
                color: Tokens.gray70
                text: Design.localized(shortcut.labelKey)
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
            }

            StyledText {
                objectName: "where"
                width: parent.width
                fontData: Tokens.regular12
                color: Tokens.gray50
                text: Design.localized(shortcut.whereKey)
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
            }
        }

        StyledText {
            fontData: Tokens.regular14
            color: Tokens.gray50
            text: Design.localized("option")
            wrapMode: Text.NoWrap
        }

        StyledText {
            fontData: Tokens.regular14
            color: Tokens.gray50
            text: Design.localized("+")
            wrapMode: Text.NoWrap
        }

        PlainButton {
            objectName: "dropdown"
            Layout.preferredWidth: root.dropdownWidth
            label: Component {
                BoxDropdown {
                    width: root.dropdownWidth
                    text: root.viewModel.keyList[shortcut.index] || ""
                    record: shortcut.isOpen ? Presets.dropdownOpen : Presets.dropdownClosed
                }
            }
            onClicked: shortcut.pressed()

            FrameReader {
                coordinateSpace: root.coordinateSpace
                onFrameRead: frame => shortcut.frameRead(frame)
            }
        }
    }

    Column {
        id: column

        x: root.horizontal
        y: root.vertical
        width: root.width - 2 * root.horizontal
        spacing: root.spacing

        Item {
            objectName: "header"
            width: parent.width
            height: Math.max(name.height, version.height)

            StyledText {
                id: name

                objectName: "username"
                width: Math.min(implicitWidth, parent.width - version.width - 8)
                fontData: Tokens.semiBold14
                color: Tokens.gray70
                // The Korean honorific follows the ID in Korean only.
                text: Design.localized("Setting_Member_Name").arg(AppManager.username)
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
            }

            StyledText {
                id: version

                objectName: "version"
                anchors.right: parent.right
                fontData: Tokens.regular14
                color: Tokens.gray40
                text: root.viewModel.versionText
                wrapMode: Text.NoWrap
            }
        }

        LineDivider {
            color: Tokens.gray20
        }

        Column {
            objectName: "checkGroup"
            spacing: 6

            CheckRow {
                objectName: "saveIDCheck"
                isOn: root.viewModel.isSaveID
                checkedLook: Presets.saveIDChecked
                uncheckedLook: Presets.saveIDUnchecked
                onClicked: root.viewModel.isSaveID = !root.viewModel.isSaveID
            }

            CheckRow {
                objectName: "autoLoginCheck"
                isOn: root.viewModel.isAutoLogin
                checkedLook: Presets.autoLoginChecked
                uncheckedLook: Presets.autoLoginUnchecked
                onClicked: root.viewModel.isAutoLogin = !root.viewModel.isAutoLogin
            }

            CheckRow {
                objectName: "startupCheck"
                isOn: root.viewModel.isCheckStartup
                checkedLook: Presets.startupAutoRunChecked
                uncheckedLook: Presets.startupAutoRunUnchecked
                onClicked: root.viewModel.isCheckStartup = !root.viewModel.isCheckStartup
            }
        }

        LineDivider {
            color: Tokens.gray20
        }

        Column {
            objectName: "shortcutGroup"
            width: parent.width
            spacing: 6
            bottomPadding: 4

            ShortcutRow {
                objectName: "connectRow"
                labelKey: "Shortcut_Connect"
                whereKey: "Shortcut_Connect_Where"
                index: root.viewModel.indexConnect
                isOpen: root.viewModel.isShowConnectList
                onPressed: root.viewModel.toggleConnectList()
                onFrameRead: frame => root.viewModel.connectDropdownRect = frame
            }

            ShortcutRow {
                objectName: "disconnectRow"
                labelKey: "Shortcut_Disconnect"
                whereKey: "Shortcut_Disconnect_Where"
                index: root.viewModel.indexDisconnect
                isOpen: root.viewModel.isShowDisconnectList
                onPressed: root.viewModel.toggleDisconnectList()
                onFrameRead: frame => root.viewModel.disconnectDropdownRect = frame
            }
        }

        StatusButton {
            id: save

            objectName: "saveButton"
            width: parent.width
            animationDuration: 100
            label: saveFace
            press: savePressedFace
            hover: savePressedFace
            onClicked: root.viewModel.saveSetting()

            Component {
                id: saveFace

                OutlineBoxLabel {
                    width: save.width
                    record: Presets.saveButton
                }
            }

            Component {
                id: savePressedFace

                OutlineBoxLabel {
                    width: save.width
                    record: Presets.saveButtonPressed
                }
            }
        }
    }
}
