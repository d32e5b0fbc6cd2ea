import QtQuick
import Design

// Everything inside is clipped to a RoundedCorner of `radius` on the `corners` (a Corner raw value, default
// all four): the kit's one way to clip children to a shape. Square corners use the scene graph's rectangle
// clip; rounded ones draw through a mask of the shape where the scene graph runs shader effects, and clip to
// the rectangle where it does not (the software renderer), so draw fills with RoundedCornerShape.
Item {
    id: root

    property real radius: 0
    property int corners: 15
    readonly property bool rounded: radius > 0 && corners !== 0
    readonly property bool masked: rounded && GraphicsInfo.api !== GraphicsInfo.Software
                                   && GraphicsInfo.api !== GraphicsInfo.Unknown
    default property alias content: body.data

    Item {
        id: body

        objectName: "clipBody"
        anchors.fill: parent
        clip: !root.masked
        layer.enabled: root.masked
        layer.smooth: true
        layer.effect: ShaderEffect {
            readonly property var maskSource: maskTexture

            fragmentShader: "qrc:/Design/shaders/opacitymask.frag.qsb"
        }
    }

    ShaderEffectSource {
        id: maskTexture

        visible: false
        hideSource: true
        sourceItem: root.masked ? mask : null
    }

    RoundedCornerShape {
        id: mask

        anchors.fill: parent
        visible: false
        radius: root.radius
        corners: root.corners
        fillColor: "white"
    }
}
