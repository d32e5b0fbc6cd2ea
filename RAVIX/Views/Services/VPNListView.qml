import QtQuick
import Design
import RAVIX

// The service list of a main member. The list itself comes with the services screens.
ContentScreen {
    objectName: "serviceList"
    title: Design.localized("Tab_Service")
}
