import QtQuick
import QtQuick.Layouts
import Design
import RAVIX

// The title bar of the main frame's content screens: the title (inside a back button when `isShowPrev`),
// the caller's content right after it on the same row, and a rule under the row. Callers that want their
// content at the trailing edge put a filling item first (Layout.fillWidth).
Column {
    id: root

    property string title
    property bool isShowPrev: false
    default property alias content: row.data

    spacing: 6

    Item {
        width: root.width
        height: row.implicitHeight + 4

        RowLayout {
            id: row

            y: 2
            width: root.width
            spacing: 4

            PlainButton {
                objectName: "backButton"
                visible: root.isShowPrev
                label: Row {
                    spacing: 4

                    AssetImage {
                        source: "Arrow_Left"
                        tint: Tokens.gray50
                        fillMode: AssetImage.Stretch
                        width: 18
                        height: 18
                        anchors.verticalCenter: parent.verticalCenter
                    }

                    StyledText {
                        visible: root.title !== ""
                        fontData: Tokens.semiBold14
                        color: Tokens.gray70
                        text: root.title
                        wrapMode: Text.NoWrap
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                // Pops this screen: the stack view shortens the path, the history stays.
                onClicked: NavigationManager.popFromView()
            }

            StyledText {
                objectName: "title"
                visible: !root.isShowPrev && root.title !== ""
                fontData: Tokens.semiBold14
                color: Tokens.gray70
                text: root.title
                wrapMode: Text.NoWrap
            }
        }
    }

    LineDivider {
        objectName: "rule"
        width: root.width
        color: Tokens.primaryMain
        thickness: 2
    }
}
