import QtQuick
import Design

// The bar above the login screen and the main frame: the logo at the trailing end, a rule below.
Column {
    id: root

    width: parent ? parent.width : 0

    Rectangle {
        width: root.width
        height: logo.height + 16
        color: Tokens.gray10

        AppLogo {
            id: logo

            objectName: "headerLogo"
            width: 40
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    LineDivider {
        color: Tokens.gray30
        thickness: 1
    }
}
