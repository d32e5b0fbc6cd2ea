import QtQuick
import Design

// An ended service's row: its ID and a dash on grey; it opens nothing.
Rectangle {
    id: root

    property bool isPress: false
    property string title
    property real spacing: 2
    property real horizontal: 18
    property real vertical: 12
    property color background: Tokens.gray20
    property real cornerRadius: 0

    implicitWidth: lines.implicitWidth + 2 * horizontal
    implicitHeight: lines.implicitHeight + 2 * vertical
    radius: cornerRadius
    color: background
    border.color: Tokens.gray30
    border.width: 1

    Column {
        id: lines

        x: root.horizontal
        y: root.vertical
        width: root.width - 2 * root.horizontal
        spacing: root.spacing

        StyledText {
            objectName: "title"
            fontData: Tokens.semiBold16
            color: Tokens.gray40
            text: root.title
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
            width: Math.min(implicitWidth, lines.width)
        }

        StyledText {
            fontData: Tokens.regular13
            color: Tokens.gray40
            text: Design.localized("-")
        }
    }
}
