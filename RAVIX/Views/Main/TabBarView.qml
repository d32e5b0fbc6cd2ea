import QtQuick
import Design
import RAVIX

// The side menu: the services, notices, home page and settings entries, and the logout at the bottom. The
// current tab's entry shows its active look, as does any entry while pointed at or pressed.
Row {
    id: root

    required property MainFrameModel model
    property real spacing: 0
    property real buttonWidth: 72
    property real buttonHeight: 60
    property color background: Tokens.gray10

    objectName: "sideMenu"

    component Entry: StatusButton {
        id: entry

        property var idle
        property var active
        property bool current: false

        width: 72
        height: 60
        animationDuration: 100
        focusRingInside: true // the entries fill the menu's width: a ring outside would be cut off
        label: restLook
        press: activeLook
        hover: activeLook

        Component {
            id: restLook

            Item {
                implicitWidth: entry.width
                implicitHeight: entry.height

                ImageLabel {
                    anchors.centerIn: parent
                    record: entry.current ? entry.active : entry.idle
                }
            }
        }

        Component {
            id: activeLook

            Item {
                implicitWidth: entry.width
                implicitHeight: entry.height

                ImageLabel {
                    anchors.centerIn: parent
                    record: entry.active
                }
            }
        }
    }

    Rectangle {
        width: root.buttonWidth
        height: root.height
        color: root.background

        Column {
            width: parent.width
            height: parent.height
            spacing: root.spacing

            Entry {
                objectName: "serviceTab"
                width: root.buttonWidth
                height: root.buttonHeight
                idle: Presets.menuServiceDisable
                active: Presets.menuServiceEnable
                current: AppManager.currentTab === Screens.Tab.connect
                onClicked: root.model.selectTab(Screens.Tab.connect)
            }

            Entry {
                objectName: "noticeTab"
                width: root.buttonWidth
                height: root.buttonHeight
                idle: Presets.menuNoticeDisable
                active: Presets.menuNoticeEnable
                current: AppManager.currentTab === Screens.Tab.notice
                onClicked: root.model.selectTab(Screens.Tab.notice)
            }

            Entry {
                objectName: "homepage"
                width: root.buttonWidth
                height: root.buttonHeight
                idle: Presets.menuHomepageDisable
                active: Presets.menuHomepageEnable
                onClicked: root.model.openHomepage()
            }

            Entry {
                objectName: "settingTab"
                width: root.buttonWidth
                height: root.buttonHeight
                idle: Presets.menuSettingDisable
                active: Presets.menuSettingEnable
                current: AppManager.currentTab === Screens.Tab.setting
                onClicked: root.model.selectTab(Screens.Tab.setting)
            }
        }

        Entry {
            objectName: "logout"
            width: root.buttonWidth
            height: root.buttonHeight
            idle: Presets.menuLogoutDisable
            active: Presets.menuLogoutEnable
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 15
            onClicked: root.model.askLogout()
        }
    }

    VerticalDivider {
        color: Tokens.gray30
        thickness: 1
        height: root.height
    }
}
