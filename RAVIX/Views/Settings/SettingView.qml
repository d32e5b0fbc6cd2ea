import QtQuick
import QtQuick.Layouts
import Design
import RAVIX

// The settings: the title bar with the VPN reset button, the settings rows and, over them, the shortcut
// list of the drop-down that is open. A tap anywhere else or Escape closes an open list; nothing is stored
// before Save, except the reset, which runs once confirmed.
ContentScreen {
    id: root

    readonly property alias viewModel: viewModel
    property real dropdownWidth: 120 // as the rows' drop-downs (SettingContentView)
    property real dropdownHeight: 152

    objectName: "setting"
    title: Design.localized("Setting")
    titleContent: [
        Item {
            Layout.fillWidth: true
        },
        RefreshButton {
            objectName: "resetButton"
            idle: Presets.vpnResetButton
            active: Presets.vpnResetButtonPressed
            onClicked: viewModel.askReset()
        }
    ]

    SettingViewModel {
        id: viewModel
    }

    // Escape closes the open list, as a tap elsewhere does.
    Shortcut {
        objectName: "closeListsShortcut"
        enabled: root.visible && (viewModel.isShowConnectList || viewModel.isShowDisconnectList)
        sequence: StandardKey.Cancel
        context: Qt.WindowShortcut
        onActivated: viewModel.closeLists()
    }

    // The settings area: the rows and the lists share its top-leading corner.
    Item {
        id: area

        objectName: "settingContent"
        width: parent.width
        height: parent.height - 15

        MouseArea {
            objectName: "closeLists"
            anchors.fill: parent
            onClicked: viewModel.closeLists()
        }

        Flickable {
            anchors.fill: parent
            clip: true
            contentWidth: width
            contentHeight: Math.max(height, rows.implicitHeight)
            boundsBehavior: Flickable.StopAtBounds

            SettingContentView {
                id: rows

                objectName: "rows"
                width: parent.width
                height: Math.max(area.height, implicitHeight)
                viewModel: viewModel
                coordinateSpace: area

                TapHandler {
                    onTapped: viewModel.closeLists()
                }
            }
        }

        ShortcutList {
            objectName: "connectList"
            visible: viewModel.isShowConnectList
            dropdown: viewModel.connectDropdownRect
            indexSelect: viewModel.indexConnect
            onSelected: index => viewModel.selectConnect(index)
        }

        ShortcutList {
            objectName: "disconnectList"
            visible: viewModel.isShowDisconnectList
            dropdown: viewModel.disconnectDropdownRect
            indexSelect: viewModel.indexDisconnect
            onSelected: index => viewModel.selectDisconnect(index)
        }
    }

    component ShortcutList: Item {
        id: shortcutList

        property rect dropdown
        property int indexSelect
        signal selected(int index)

        readonly property point origin: viewModel.listPosition(dropdown,
                Qt.size(width, height), Qt.size(area.width, area.height))

        x: origin.x
        y: origin.y
        width: root.dropdownWidth
        height: list.implicitHeight

        ShapeClip {
            anchors.fill: parent
            radius: 4

            Rectangle {
                anchors.fill: parent
                color: "white"
            }

            BoxDropdownList {
                id: list

                width: parent.width
                list: viewModel.keyList
                record: Presets.dropdownList
                maxHeight: Math.min(root.dropdownHeight, viewModel.listHeight(shortcutList.dropdown))
                indexSelect: shortcutList.indexSelect
                onSelected: index => shortcutList.selected(index)
            }
        }

        RoundedCornerShape {
            anchors.fill: parent
            anchors.margins: -0.5
            inset: 0.5
            radius: 4
            strokeWidth: 1
            strokeColor: Tokens.gray70
        }
    }
}
