import QtQuick
import QtQuick.Controls.Basic as QQC2
import QtQuick.Layouts
import Design
import RAVIX

// The notice list: the title bar with its refresh button and the notices newest first, one card each, 15
// more whenever the last card comes into view. The loading animation covers the list during a full
// reload and sits under the last card while a further page loads; a text says when there are none.
// F5 (or a pull at the top) reloads from the first page; "List_Reset" scrolls back to a card.
ContentScreen {
    id: root

    readonly property alias viewModel: viewModel
    property real bottomSpace: 20

    objectName: "noticeList"
    title: Design.localized("Announcement")
    titleContent: [
        Item {
            Layout.fillWidth: true
        },
        RefreshButton {
            onClicked: viewModel.refresh()
        }
    ]

    Component.onCompleted: viewModel.appear()

    NoticeListViewModel {
        id: viewModel
    }

    Shortcut {
        sequences: [StandardKey.Refresh, "Ctrl+R"]
        enabled: root.visible
        onActivated: viewModel.pullToRefresh()
    }

    ListView {
        id: list

        objectName: "notices"
        width: parent.width
        height: parent.height - root.bottomSpace
        visible: !viewModel.isShowIndicator
        clip: true
        spacing: 0
        // Cards are made only as they come into view: the paging rule runs when a card is made.
        cacheBuffer: 0
        boundsBehavior: Flickable.DragOverBounds
        model: viewModel.list

        QQC2.ScrollBar.vertical: QQC2.ScrollBar {
            policy: list.contentHeight > list.height ? QQC2.ScrollBar.AlwaysOn : QQC2.ScrollBar.AlwaysOff
        }

        delegate: StatusButton {
            id: card

            required property int index
            required property string title
            required property string dateText
            required property bool isNew

            objectName: "card" + index
            width: ListView.view.width
            animationDuration: 100
            label: cardFace
            press: pressedFace
            hover: pressedFace
            onClicked: viewModel.openNotice(index)
            Component.onCompleted: viewModel.cardAppeared(index)

            Component {
                id: cardFace

                NoticeListItemView {
                    width: card.width
                    title: card.title
                    dateText: card.dateText
                    isNew: card.isNew
                }
            }

            Component {
                id: pressedFace

                NoticeListItemView {
                    width: card.width
                    title: card.title
                    dateText: card.dateText
                    isNew: card.isNew
                    isPress: true
                }
            }
        }

        footer: Item {
            width: list.width
            height: paging.visible ? 27 + 2 * 16.5 : 0

            GifWebView {
                id: paging

                objectName: "pagingIndicator"
                visible: !viewModel.isRefresh && viewModel.isRequesting
                name: "Loading"
                width: 27
                height: 27
                anchors.centerIn: parent
            }
        }

        // A pull past the top, let go, reloads.
        onDragEnded: {
            if (contentY < originY - 60)
                viewModel.pullToRefresh();
        }

        Connections {
            target: viewModel
            function onScrollRequested(row) {
                list.positionViewAtIndex(row, ListView.Contain);
            }
        }
    }

    StyledText {
        objectName: "emptyText"
        visible: !viewModel.isShowIndicator && viewModel.isEmpty
        anchors.centerIn: list
        fontData: Tokens.regular12
        color: Tokens.gray40
        text: Design.localized("Announcement_Empty")
    }

    // Fades out on the screen model's spring when the load ends.
    GifWebView {
        id: listIndicator

        objectName: "listIndicator"
        visible: viewModel.isShowIndicator || listFade.running
        name: "Loading"

        SpringFade {
            id: listFade

            item: listIndicator
            shown: viewModel.isShowIndicator
            spring: viewModel.clearAnimation
        }
        width: 36
        height: 36
        anchors.centerIn: list
    }
}
