import QtQuick
import QtQuick.Controls.Basic as QQC2
import QtQuick.Layouts
import Design
import RAVIX

// One service's detail, for `subID`: the service card in a scrolling area and the connect controls under
// it, a refresh button in the title bar, and Alt with the stored connect key. A main member reaches it
// from the list and gets the back button.
ContentScreen {
    id: root

    property string subID
    property bool isPushed: false // pushed on the stack; the back button follows the member type
    readonly property alias viewModel: viewModel
    property bool shown: false

    objectName: "serviceDetail"
    title: Design.localized("Tab_Service")
    isShowPrev: AppManager.userMemberType === "main"

    // Shown again after a screen above it went: the status and the record are read anew; hidden, the
    // clock stops ticking.
    onVisibleChanged: {
        if (visible && !shown)
            viewModel.appear();
        else if (!visible && shown)
            viewModel.disappear();
        shown = visible;
    }
    Component.onCompleted: {
        shown = visible;
        viewModel.appear();
    }
    Component.onDestruction: viewModel.disappear()

    titleContent: [
        Item {
            Layout.fillWidth: true
        },
        StatusButton {
            objectName: "refreshButton"
            animationDuration: 100
            label: OutlineCircleLabel { record: Presets.refreshButton }
            press: OutlineCircleLabel { record: Presets.refreshButtonPressed }
            hover: OutlineCircleLabel { record: Presets.refreshButtonPressed }
            onClicked: viewModel.refresh()
        }
    ]

    VPNDetailViewModel {
        id: viewModel

        subID: root.subID
    }

    // Alt with the stored key, only while this screen is on show (not under another); the screen model
    // decides whether it connects.
    Shortcut {
        objectName: "connectShortcut"
        enabled: root.visible && AppManager.connectShortcut !== ""
        sequence: "Alt+" + AppManager.connectShortcut
        context: Qt.WindowShortcut
        onActivated: viewModel.connectShortcut()
    }

    Rectangle {
        objectName: "detailBody"
        anchors.fill: parent
        anchors.bottomMargin: 20
        color: "white"

        Flickable {
            id: cardArea

            objectName: "cardArea"
            // The room between the title and the buttons (and the notice, while it shows).
            readonly property real room: parent.height - 36 - controls.height - 20
                                         - (notice.visible ? notice.height + 10 : 0)
            // While the notice takes the room of the card's first rows, the Status row leads the area, so
            // that the status is read beside the notice; without it the card shows from its top again.
            readonly property real statusStart: {
                const statusTop = card.rowTop("Connect_Status");
                return notice.visible && statusTop >= 0 ? Math.max(0, statusTop - card.spacing) : 0;
            }

            x: 15
            y: 18
            width: parent.width - 30
            // Beside the notice the area ends after its last whole row: no row is cut in half at its foot.
            height: notice.visible ? card.wholeRowsHeight(statusStart, room) : room
            contentWidth: width
            contentHeight: card.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            // Once the notice, the rows and the area's height have all settled: each of them moves it, in
            // an order that differs between a first and a later stop of the service.
            function placeStatus() {
                statusPlacing.restart();
            }

            Timer {
                id: statusPlacing
                interval: 0
                onTriggered: cardArea.placeStatusNow()
            }

            function placeStatusNow() {
                contentY = Math.max(0, Math.min(statusStart, contentHeight - height));
            }

            onHeightChanged: placeStatus()
            onContentHeightChanged: placeStatus()
            onStatusStartChanged: placeStatus()

            // Always shown while the card is taller than its area, so that its last rows are found.
            QQC2.ScrollBar.vertical: QQC2.ScrollBar {
                policy: cardArea.contentHeight > cardArea.height ? QQC2.ScrollBar.AlwaysOn : QQC2.ScrollBar.AlwaysOff
            }

            VPNDetailConnectView {
                id: card

                objectName: "serviceCard"
                width: cardArea.width
                viewModel: root.viewModel
                onRowMoved: cardArea.placeStatus()
            }
        }

        // While the VPN service is gone: what it means (traffic blocked or no VPN) and what to do, between
        // the card and the buttons, where it is read without scrolling.
        StyledText {
            id: notice

            objectName: "serviceNotice"
            visible: root.viewModel.serviceNotice !== ""
            x: 19
            width: parent.width - 38
            anchors.bottom: controls.top
            anchors.bottomMargin: 10
            fontData: Tokens.regular12
            color: Tokens.primaryMain
            wrapMode: Text.WordWrap
            text: root.viewModel.serviceNotice
            onVisibleChanged: cardArea.placeStatus()
        }

        VPNDetailButtonView {
            id: controls

            objectName: "controls"
            x: 15
            width: parent.width - 30
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 18
            viewModel: root.viewModel
        }
    }
}
