import QtQuick
import Design

// What the two header popups share: the caller's `header` (built once) laid over the top of the `card`,
// centred, then moved up by its measured height (`top`), half of it (`center`) or not at all (any other
// `headerAlignment`), with that much room added above the card; one shadow falls on both, and the card's
// corner clip does not cut the header. The header is measured 100 ms after it is shown and at every
// change of its frame; until the first report it lies over the card's top. Where the scene graph runs no
// shader effects, only the card casts the shadow.
Item {
    id: root

    // var: takes both header popups' records, and callers may pass a plain object
    required property var record
    property Component header
    property Component card
    property real offset: 0 // 0 or negative: how far the header is moved up

    width: parent ? parent.width : implicitWidth
    implicitWidth: Math.max(cardLoader.implicitWidth, headerLoader.width)
    implicitHeight: -offset + Math.max(cardLoader.height, headerLoader.height)

    onHeaderChanged: if (!headerLoader.sourceComponent) headerLoader.sourceComponent = header
    Component.onCompleted: {
        if (!headerLoader.sourceComponent)
            headerLoader.sourceComponent = header;
        cardLoader.sourceComponent = card;
    }

    ShadowLayer {
        anchors.fill: parent
        shadow: root.record.shadow
        radius: root.record.cornerRadius
        shapeItem: cardLoader

        Loader {
            id: cardLoader

            objectName: "card"
            y: -root.offset
            width: root.width
        }

        Loader {
            id: headerLoader

            objectName: "header"
            x: (root.width - width) / 2

            FrameReader {
                onFrameRead: frame => root.offset = Design.headerOffset(root.record.headerAlignment, frame.height)
            }
        }
    }
}
