import QtQuick
import Design
import RAVIX

// One notice of the list as a white card with a thin grey outline: the title on one line (cut at the end)
// with the "New" mark after it while the notice is less than a week old, and the date below. Draws only;
// `isPress` shows the title in the brand colour.
Item {
    id: root

    property string title
    property string dateText
    property bool isNew: false
    property bool isPress: false
    property real spacing: 2
    property real newSize: 16
    property real horizontal: 18
    property real vertical: 12
    property color background: "white"
    property real cornerRadius: 0

    implicitHeight: lines.height + 2 * vertical

    RoundedCornerShape {
        anchors.fill: parent
        radius: root.cornerRadius
        fillColor: root.background
    }

    Column {
        id: lines

        x: root.horizontal
        y: root.vertical
        width: root.width - 2 * root.horizontal
        spacing: root.spacing

        Row {
            spacing: 6
            width: parent.width

            StyledText {
                objectName: "title"
                width: Math.min(implicitWidth, parent.width - (mark.visible ? mark.width + parent.spacing : 0))
                anchors.verticalCenter: parent.verticalCenter
                fontData: Tokens.semiBold14
                color: root.isPress ? Tokens.primaryMain : Tokens.gray70
                text: root.title
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
                maximumLineCount: 1
            }

            AssetImage {
                id: mark

                objectName: "newMark"
                visible: root.isNew
                width: root.newSize
                height: root.newSize
                anchors.verticalCenter: parent.verticalCenter
                source: "New"
                fillMode: AssetImage.Stretch
            }
        }

        StyledText {
            objectName: "date"
            fontData: Tokens.regular13
            color: Tokens.gray40
            text: root.dateText
            wrapMode: Text.NoWrap
        }
    }

    Rectangle {
        objectName: "outline"
        anchors.fill: parent
        color: "transparent"
        border.width: 1
        border.color: Tokens.gray30
    }
}
