import QtQuick
import QtQuick.Controls.Basic as QQC2
import QtQuick.Layouts
import Design
import RAVIX

// The service list of a main member: the connected service, the services in use and the ended ones, a
// refresh button in the title bar, the next page as the last row of a group comes into view, and a
// jump to the row that "List_Reset" names. F5 or pulling the list down past its top reloads it.
ContentScreen {
    id: root

    readonly property alias viewModel: viewModel

    objectName: "serviceList"
    title: Design.localized("Tab_Service")

    Component.onCompleted: viewModel.appear()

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
            onClicked: viewModel.refreshButton()
        }
    ]

    VPNListViewModel {
        id: viewModel

        onScrollRequested: index => list.positionViewAtIndex(index, ListView.Beginning)
    }

    // Only while the list is on show: not under a pushed detail nor behind another tab.
    Shortcut {
        objectName: "refreshShortcut"
        enabled: root.visible
        sequences: [StandardKey.Refresh]
        context: Qt.WindowShortcut
        onActivated: viewModel.refreshCommand()
    }

    ListView {
        id: list

        objectName: "serviceRows"
        anchors.fill: parent
        anchors.bottomMargin: 15
        clip: true
        spacing: 0
        // A row asks for the next page when it is first laid out: none is made ahead of view.
        cacheBuffer: 0
        boundsBehavior: Flickable.DragOverBounds
        model: viewModel.rows

        onDragEnded: if (contentY - originY < -60) viewModel.refreshCommand()

        QQC2.ScrollBar.vertical: QQC2.ScrollBar {
            policy: QQC2.ScrollBar.AsNeeded
        }

        delegate: Loader {
            id: row

            required property int index
            required property var kind
            required property string title
            required property string typeLabel
            required property string address
            required property bool hasSubID

            width: ListView.view.width
            sourceComponent: kind === VPNListRows.Kind.ended ? endedRow : serviceRow

            Component.onCompleted: viewModel.rowShown(index)

            Component {
                id: serviceRow

                StatusButton {
                    objectName: row.kind === VPNListRows.Kind.current ? "currentRow" : "activeRow"
                    animationDuration: 100
                    label: rowLook
                    press: pressedLook
                    hover: pressedLook
                    onClicked: viewModel.openRow(row.index)

                    HoverHandler {
                        cursorShape: row.hasSubID ? Qt.PointingHandCursor : Qt.ArrowCursor
                    }

                    Component {
                        id: rowLook

                        VPNListItemView {
                            width: row.width
                            isCurrentVPN: row.kind === VPNListRows.Kind.current
                            title: row.title
                            typeLabel: row.typeLabel
                            address: row.address
                        }
                    }

                    Component {
                        id: pressedLook

                        VPNListItemView {
                            width: row.width
                            isCurrentVPN: row.kind === VPNListRows.Kind.current
                            isPress: true
                            title: row.title
                            typeLabel: row.typeLabel
                            address: row.address
                        }
                    }
                }
            }

            Component {
                id: endedRow

                VPNListEmptyItemView {
                    objectName: "endedRow"
                    width: row.width
                    title: row.title
                }
            }
        }

        footer: Item {
            objectName: "pagingIndicator"
            width: list.width
            height: viewModel.isPaging ? 27 + 2 * 16.5 : 0
            visible: viewModel.isPaging

            GifWebView {
                name: "Loading"
                width: 27
                height: 27
                anchors.centerIn: parent
            }
        }
    }

    // A member without any service is told so, not shown an empty page.
    StyledText {
        objectName: "noServiceText"
        visible: viewModel.isEmpty && !viewModel.isShowIndicator
        anchors.centerIn: list
        width: list.width - 36
        horizontalAlignment: Text.AlignHCenter
        fontData: Tokens.regular13
        color: Tokens.gray40
        text: Design.localized("No_Service")
    }

    // Shown at once; when the reload ends it fades out on the screen model's spring.
    Rectangle {
        id: fullIndicator

        readonly property bool fading: fade.running

        objectName: "fullIndicator"
        anchors.fill: parent
        visible: viewModel.isShowIndicator || fade.running
        color: Tokens.gray10

        SpringFade {
            id: fade

            item: fullIndicator
            shown: viewModel.isShowIndicator
            spring: viewModel.clearAnimation
        }

        // Gone with the reload: only the plate fades, never a spinner over the rows it uncovers.
        GifWebView {
            objectName: "fullIndicatorAnimation"
            visible: viewModel.isShowIndicator
            name: "Loading"
            width: 36
            height: 36
            anchors.centerIn: parent
        }
    }
}
