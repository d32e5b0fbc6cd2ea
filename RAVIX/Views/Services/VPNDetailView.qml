import QtQuick
import Design
import RAVIX

// One service's detail, for `subID`; with the back button when it was pushed from the list. The detail
// itself comes with the services screens.
ContentScreen {
    property string subID
    property bool isPushed: false

    objectName: "serviceDetail"
    title: Design.localized("Tab_Service")
    isShowPrev: isPushed
}
