import QtQuick
import Design
import RAVIX

// One notice, number `no`. The notice itself comes with the notice screens.
ContentScreen {
    property int no

    objectName: "noticeDetail"
    title: Design.localized("Announcement")
    isShowPrev: true
}
