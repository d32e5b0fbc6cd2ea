import QtQuick
import Design
import RAVIX

// The notice list. The list itself comes with the notice screens.
ContentScreen {
    objectName: "noticeList"
    title: Design.localized("Announcement")
}
