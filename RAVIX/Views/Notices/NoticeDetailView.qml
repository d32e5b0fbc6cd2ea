import QtQuick
import QtQuick.Controls.Basic as QQC2
import QtQuick.Layouts
import Design
import RAVIX

// One notice, number `no` (in decimal: a QML number would round one above 2^53): its title and date, and its body (HTML from the backend, drawn as rich text:
// no scripts, no links followed, no input) in a grey rounded box as high as the text. Loads the notice
// when shown and from the refresh button; the loading animation covers the content meanwhile, until the
// body is built.
ContentScreen {
    id: root

    property string no
    readonly property alias viewModel: viewModel
    property real spacing: 10
    property real innerVertical: 20
    property real innerHorizontal: 15
    property real cornerRadius: 10
    // The body box of the last load; a Loader's item is a QObject to qmllint 6.4, which does not know it.
    readonly property var bodyBox: bodyLoader.item
    readonly property bool isBodyReady: !viewModel.isShowIndicator
                                        && (viewModel.isUnreadable || (bodyBox !== null && bodyBox.isReady))

    objectName: "noticeDetail"
    title: Design.localized("Announcement")
    isShowPrev: true
    titleContent: [
        Item {
            Layout.fillWidth: true
        },
        RefreshButton {
            onClicked: viewModel.refresh()
        }
    ]

    Component.onCompleted: viewModel.refresh()

    NoticeDetailViewModel {
        id: viewModel

        noText: root.no
    }

    Rectangle {
        id: contentArea

        objectName: "content"
        width: parent.width
        height: parent.height - 15
        color: "white"

        Flickable {
            id: scroller

            objectName: "scroller"
            anchors.fill: parent
            clip: true
            contentWidth: width
            contentHeight: column.height + 2 * root.innerVertical
            boundsBehavior: Flickable.StopAtBounds

            QQC2.ScrollBar.vertical: QQC2.ScrollBar {
                policy: scroller.contentHeight > scroller.height ? QQC2.ScrollBar.AlwaysOn : QQC2.ScrollBar.AlwaysOff
            }

            Column {
                id: column

                x: root.innerHorizontal
                y: root.innerVertical
                width: scroller.width - 2 * root.innerHorizontal
                spacing: root.spacing

                Column {
                    width: parent.width
                    spacing: 4

                    StyledText {
                        objectName: "noticeTitle"
                        width: parent.width
                        fontData: Tokens.semiBold14
                        color: Tokens.gray70
                        text: viewModel.title
                    }

                    StyledText {
                        objectName: "noticeDate"
                        width: parent.width
                        fontData: Tokens.regular13
                        color: Tokens.gray40
                        text: viewModel.dateText
                    }
                }

                // Made anew after every load, so it always shows the notice just loaded.
                Loader {
                    id: bodyLoader

                    objectName: "bodyLoader"
                    width: parent.width
                    active: !viewModel.isShowIndicator && !viewModel.isUnreadable
                    visible: !viewModel.isUnreadable // takes no room in the column then
                    sourceComponent: Item {
                        id: bodyBox

                        readonly property bool isReady: viewer.isReady
                        readonly property bool isCut: viewer.isCut
                        readonly property bool isFailed: viewer.isFailed
                        readonly property int imagesLeftOut: viewer.imagesLeftOut

                        objectName: "bodyBox"
                        width: column.width
                        // A body that cannot be shown leaves no empty box, only the note below.
                        height: viewer.isFailed ? 0 : viewer.height + 30
                        visible: !viewer.isFailed

                        RoundedCornerShape {
                            anchors.fill: parent
                            radius: root.cornerRadius
                            fillColor: Tokens.gray10
                        }

                        HTMLContentViewer {
                            id: viewer

                            objectName: "htmlViewer"
                            x: 15
                            y: 15
                            width: bodyBox.width - 30
                            height: implicitHeight
                            enabled: false
                            htmlStr: viewModel.content
                            font: Tokens.regular13
                            color: Tokens.gray50
                            margin: 0
                        }
                    }
                }

                // A body too long or too complex to lay out at once is shown in part, and says so; one that
                // cannot be shown at all says that.
                StyledText {
                    objectName: root.bodyBox !== null && root.bodyBox.isFailed ? "bodyUnshownNote" : "bodyCutNote"
                    width: parent.width
                    visible: root.isBodyReady && root.bodyBox !== null && root.bodyBox.isCut
                    fontData: Tokens.regular13
                    color: Tokens.gray40
                    text: Design.localized(root.bodyBox !== null && root.bodyBox.isFailed ? "Notice_Unshown" : "Notice_Cut")
                }

                // An answer that held no notice that reads: no empty box, this note.
                StyledText {
                    objectName: "noticeUnreadableNote"
                    width: parent.width
                    visible: root.isBodyReady && viewModel.isUnreadable
                    fontData: Tokens.regular13
                    color: Tokens.gray40
                    text: Design.localized("Notice_Unreadable")
                }

                // An image the body holds but that is too large or of a format not shown.
                StyledText {
                    objectName: "bodyImageNote"
                    width: parent.width
                    visible: root.isBodyReady && root.bodyBox !== null && root.bodyBox.imagesLeftOut > 0
                    fontData: Tokens.regular13
                    color: Tokens.gray40
                    text: Design.localized("Notice_Image_Left_Out")
                }
            }
        }

        // Fades out on the screen model's spring when the load ends.
        Rectangle {
            id: loadingCover

            objectName: "loadingCover"
            anchors.fill: parent
            visible: !root.isBodyReady || coverFade.running
            color: Tokens.gray10

            SpringFade {
                id: coverFade

                item: loadingCover
                shown: !root.isBodyReady
                spring: viewModel.clearAnimation
            }

            GifWebView {
                name: "Loading"
                width: 36
                height: 36
                anchors.centerIn: parent
            }
        }
    }
}
