import QtQuick
import QtQuick.Window
import Design

// Casts `shadow` (a ShadowData, or an object with color, radius, x and y) under what its children draw; a
// clear or absent shadow draws nothing and costs nothing. Where the scene graph runs shader effects the
// shadow follows the children's own outline (a Gaussian blur of their alpha in two passes, with shaders
// compiled at build time); where it does not (the software renderer), it is painted from the RoundedCorner
// `radius`/`corners` of `shapeItem` (one of its children; absent: this item's own rectangle). Size it to
// hold all the children.
Item {
    id: root

    property var shadow: null
    property real radius: 0
    property int corners: 15
    property Item shapeItem: null
    readonly property bool casts: Design.shadowVisible(shadow)
    readonly property bool shaderEffects: GraphicsInfo.api !== GraphicsInfo.Software
                                          && GraphicsInfo.api !== GraphicsInfo.Unknown
    // The blur in device pixels, its taps each side (at most 64 samples in all) and their spacing; the
    // layer holds a transparent border as wide as the blur reaches.
    readonly property real dpr: Screen.devicePixelRatio
    readonly property real blur: casts ? Math.max(0, shadow.radius) * dpr : 0
    readonly property int taps: Math.floor(Math.floor(Math.min(64, 1 + 2 * Math.ceil(blur / dpr)) * dpr) / 2)
    readonly property real pad: blur

    layer.enabled: casts && shaderEffects
    layer.smooth: true
    layer.effect: Item {
        id: effect

        property var source

        // The children's picture with a transparent border as wide as the blur reaches.
        ShaderEffect {
            id: children

            readonly property var source: effect.source

            anchors.fill: parent
            visible: false
        }

        ShaderEffectSource {
            id: padded

            visible: false
            hideSource: true
            smooth: true
            sourceItem: children
            sourceRect: Qt.rect(-root.pad, -root.pad, root.width + 2 * root.pad, root.height + 2 * root.pad)
        }

        ShaderEffect {
            id: across

            readonly property var source: padded
            readonly property vector2d tapStep: Qt.vector2d(root.taps > 0 ? root.blur / root.taps / (width * root.dpr)
                                                                          : 0, 0)
            readonly property real taps: root.taps
            readonly property real deviation: Math.max(0.00001, (root.blur + 1) / 3.3333)
            readonly property real strength: 1 / 0.98
            readonly property color color: "white"

            x: -root.pad
            y: -root.pad
            width: root.width + 2 * root.pad
            height: root.height + 2 * root.pad
            visible: false
            blending: false
            layer.enabled: true
            layer.smooth: true
            fragmentShader: "qrc:/Design/shapes/shaders/shadowblur.frag.qsb"
        }

        ShaderEffect {
            readonly property var source: across
            readonly property vector2d tapStep: Qt.vector2d(0, root.taps > 0 ? root.blur / root.taps
                                                                             / (height * root.dpr) : 0)
            readonly property real taps: root.taps
            readonly property real deviation: across.deviation
            readonly property real strength: across.strength
            readonly property color color: root.casts ? root.shadow.color : "transparent"

            x: -root.pad + Math.round(root.casts ? root.shadow.x : 0)
            y: -root.pad + Math.round(root.casts ? root.shadow.y : 0)
            width: across.width
            height: across.height
            fragmentShader: "qrc:/Design/shapes/shaders/shadowblur.frag.qsb"
        }

        // The children themselves, over their shadow.
        ShaderEffect {
            readonly property var source: effect.source

            anchors.fill: parent
        }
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
