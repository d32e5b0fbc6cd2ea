import QtQuick
import QtQuick.Controls.Basic as QQC2
import Design

// A vertical scroll view (indicator shown) whose `isShowScrollUp` says when a scroll-up control should show:
// while the content is scrolled more than 300 points down, until it is back within them or 2 seconds after
// the last scroll. It draws no control itself; the caller shows one and scrolls with scrollToTop() or
// scrollTo(y). Going out of sight stops the timer and keeps the flag.
Flickable {
    id: root

    readonly property bool isShowScrollUp: controller.isShowScrollUp
    default property alias content: column.data

    function scrollTo(y) {
        contentY = Math.max(0, Math.min(y, contentHeight - height)) + originY;
    }

    function scrollToTop() {
        contentY = originY;
    }

    contentWidth: width
    contentHeight: column.height
    flickableDirection: Flickable.VerticalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    onVisibleChanged: if (!visible) controller.stop()

    QQC2.ScrollBar.vertical: QQC2.ScrollBar {
        objectName: "scrollBar"
        policy: QQC2.ScrollBar.AsNeeded
    }

    ScrollUpController {
        id: controller

        offset: Qt.point(root.contentX - root.originX, root.contentY - root.originY)
    }

    Column {
        id: column

        width: root.width
    }
}
