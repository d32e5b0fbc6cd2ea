import QtQuick
import Design
import RAVIX

// The frame of a main-frame content screen: the title bar with its trailing buttons and the screen's
// body below, padded 15 at the sides and the top, on grey.
Rectangle {
    id: root

    property alias title: titleBar.title
    property alias isShowPrev: titleBar.isShowPrev
    property alias titleContent: titleBar.content
    default property alias body: bodyArea.data

    color: Tokens.gray10

    ContentTitleView {
        id: titleBar

        objectName: "titleBar"
        x: 15
        y: 15
        width: root.width - 30
    }

    Item {
        id: bodyArea

        objectName: "body"
        x: 15
        y: titleBar.y + titleBar.height
        width: root.width - 30
        height: root.height - y
    }
}
