import QtQuick
import Qt5Compat.GraphicalEffects
import Design

// Casts `shadow` (a ShadowData, or an object with color, radius, x and y) under what its children draw; a
// clear or absent shadow draws nothing and costs nothing. Where the scene graph runs shader effects the
// shadow follows the children's own outline; where it does not (the software renderer), it is painted
// from the RoundedCorner `radius`/`corners` of `shapeItem` (one of its children; absent: this item's own
// rectangle). Size it to hold all the children.
Item {
    id: root

    property var shadow: null
    property real radius: 0
    property int corners: 15
    property Item shapeItem: null
    readonly property bool casts: Design.shadowVisible(shadow)
    readonly property bool shaderEffects: GraphicsInfo.api !== GraphicsInfo.Software
                                          && GraphicsInfo.api !== GraphicsInfo.Unknown

    layer.enabled: casts && shaderEffects
    layer.effect: DropShadow {
        horizontalOffset: root.shadow.x
        verticalOffset: root.shadow.y
        radius: root.shadow.radius
        samples: Math.min(64, 1 + 2 * Math.ceil(root.shadow.radius))
        color: root.shadow.color
        transparentBorder: true
    }

    ShadowShape {
        objectName: "paintedShadow"
        visible: root.casts && !root.shaderEffects
        z: -1
        anchors.fill: root.shapeItem ? root.shapeItem : parent
        anchors.margins: -extent
        color: root.casts ? root.shadow.color : "transparent"
        blurRadius: root.casts ? root.shadow.radius : 0
        offsetX: root.casts ? root.shadow.x : 0
        offsetY: root.casts ? root.shadow.y : 0
        radius: root.radius
        corners: root.corners
    }
}
