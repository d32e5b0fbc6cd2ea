import QtQuick
import Design

// A service row that opens its detail: a status dot and the service ID, then the product type, a divider
// and the address. The connected service's dot and ID are in the brand colour. Draws what it is given.
Rectangle {
    id: root

    property bool isCurrentVPN: false
    property bool isPress: false // the pressed look is the resting one
    property string title
    property string typeLabel
    property string address
    property real circleSize: 6
    property color circleColor: Tokens.gray50
    property real circleSpacing: 6
    property real titleSpacing: 7
    property real spacing: 2
    property real horizontal: 18
    property real vertical: 12
    property color background: "white"
    property real cornerRadius: 0
    readonly property color tint: isCurrentVPN ? Tokens.primaryMain : circleColor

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

        Row {
            spacing: root.circleSpacing

            Rectangle {
                objectName: "dot"
                width: root.circleSize
                height: root.circleSize
                radius: width / 2
                color: root.tint
                anchors.verticalCenter: parent.verticalCenter
            }

            StyledText {
                objectName: "title"
                fontData: Tokens.semiBold16
                color: root.tint
                text: root.title
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
                width: Math.min(implicitWidth, lines.width - root.circleSize - root.circleSpacing)
            }
        }

        Row {
            spacing: 6

            StyledText {
                objectName: "typeLabel"
                visible: root.typeLabel !== ""
                fontData: Tokens.regular13
                color: Tokens.gray40
                text: root.typeLabel
                wrapMode: Text.NoWrap
                anchors.verticalCenter: parent.verticalCenter
            }

            VerticalDivider {
                color: Tokens.gray40
                thickness: 1
                height: 8
                anchors.verticalCenter: parent.verticalCenter
            }

            StyledText {
                objectName: "address"
                fontData: Tokens.regular13
                color: Tokens.gray40
                text: root.address
                wrapMode: Text.NoWrap
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
