import QtQuick
import RAVIX

// The screen a navigation stack shows for one pushed Navigation `value`: made with the value's payload
// when the value is pushed, released with this page when it is popped. Each screen family plugs in here.
Item {
    id: root

    required property var value
    required property int index
    property Item screen: null

    objectName: "destination"

    Component.onCompleted: {
        let component = null;
        let properties = {};
        switch (value.kind) {
        case Screens.NavigationKind.serviceList:
            component = serviceList;
            break;
        case Screens.NavigationKind.serviceDetail:
            component = serviceDetail;
            properties = {subID: value.subID, isPushed: true};
            break;
        case Screens.NavigationKind.noticeList:
            component = noticeList;
            break;
        case Screens.NavigationKind.noticeDetail:
            component = noticeDetail;
            properties = {no: value.noText};
            break;
        case Screens.NavigationKind.setting:
            component = setting;
            break;
        }
        if (!component)
            return;
        screen = component.createObject(root, properties);
        screen.anchors.fill = root;
    }

    Component {
        id: serviceList

        VPNListView {}
    }

    Component {
        id: serviceDetail

        VPNDetailView {}
    }

    Component {
        id: noticeList

        NoticeListView {}
    }

    Component {
        id: noticeDetail

        NoticeDetailView {}
    }

    Component {
        id: setting

        SettingView {}
    }
}
