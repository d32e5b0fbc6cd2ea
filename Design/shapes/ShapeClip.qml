import QtQuick
import Design

// Everything inside is clipped to a RoundedCorner of `radius` on the `corners` (a Corner raw value, default
// all four): the kit's one way to clip children to a shape. Square corners use the scene graph's rectangle
// clip; rounded ones draw through a mask of the shape where the scene graph runs shader effects, and clip to
// the rectangle where it does not (the software renderer), so draw fills with RoundedCornerShape.
// The mask is made of scene-graph rectangles, not a painted item: an effect that reads a painted item's
// texture draws nothing on the threaded OpenGL render loop.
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

            fragmentShader: "qrc:/Design/shapes/shaders/opacitymask.frag.qsb"
        }
    }

    ShaderEffectSource {
        id: maskTexture

        visible: false
        hideSource: true
        sourceItem: root.masked ? mask : null
    }

    // The shape: a rounded rectangle, with the corners that stay square filled in again.
    Item {
        id: mask

        objectName: "clipMask"
        anchors.fill: parent
        visible: false

        Rectangle {
            anchors.fill: parent
            radius: root.radius
            antialiasing: true
            color: "white"
        }

        Repeater {
            model: [1, 2, 4, 8] // top left, top right, bottom left, bottom right

            Rectangle {
                required property int modelData

                visible: !(root.corners & modelData)
                x: modelData === 2 || modelData === 8 ? mask.width - width : 0
                y: modelData === 4 || modelData === 8 ? mask.height - height : 0
                width: Math.min(root.radius, mask.width)
                height: Math.min(root.radius, mask.height)
                color: "white"
            }
        }
    }
}
