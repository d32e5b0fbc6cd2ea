import QtQuick
import Design
import RAVIX

// The main frame: the side menu and, beside it, a navigation stack on the shared path whose root is the
// current tab's screen. The service tab shows the list for a main member and the member's one service
// for a sub member. Each tab's screen is made anew when the tab becomes current.
Item {
    id: root

    readonly property alias model: model

    objectName: "mainFrame"

    Component.onCompleted: model.appear()

    MainFrameModel {
        id: model
    }

    Rectangle {
        anchors.fill: parent
        color: "white"
    }

    Row {
        anchors.fill: parent

        TabBarView {
            id: sideMenu

            height: parent.height
            model: root.model
        }

        NavigationRootLayout {
            objectName: "navigationStack"
            clip: true // pages slide in and out beside the side menu, never over it
            width: root.width - sideMenu.width
            height: parent.height
            path: NavigationManager.path
            backgroundColor: "white"
            isFullBackground: true
            content: Loader {
                objectName: "tabContent"
                width: root.width - sideMenu.width
                height: root.height
                sourceComponent: {
                    switch (AppManager.currentTab) {
                    case Screens.Tab.notice:
                        return noticeList;
                    case Screens.Tab.setting:
                        return setting;
                    default:
                        return model.serviceContent === MainFrameModel.ServiceContent.serviceDetail ? ownService
                             : model.serviceContent === MainFrameModel.ServiceContent.serviceList ? serviceList : null;
                    }
                }
            }
            destination: Destination {}
        }
    }

    // The tabs' screens; each screen family plugs in here and in Destination.
    Component {
        id: serviceList

        VPNListView {}
    }

    // The detail of a sub member's one service, named by the member's ID.
    Component {
        id: ownService

        VPNDetailView {
            subID: AppManager.username
        }
    }

    Component {
        id: noticeList

        NoticeListView {}
    }

    Component {
        id: setting

        SettingView {}
    }
}
