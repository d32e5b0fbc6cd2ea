import QtQuick
import Design

// The keyboard-focus ring of a kit button: an accent outline `gap` outside its parent, shown while `shown`
// (the button's visualFocus: focus from Tab, Backtab or a shortcut, never from a click). Its radius follows
// the corner radius of the `face`'s record (the button's label) where it has one, so the ring keeps its shape.
// `inside`: the ring lies `gap` inside the button instead, for a button that fills its column edge to edge
// (where a ring outside would be cut off).
RoundedCornerShape {
    id: ring

    property bool shown
    property bool inside: false
    property var face // the button's label item
    readonly property real faceRadius: face && face.record && face.record.cornerRadius > 0 ? face.record.cornerRadius : 2
    readonly property real gap: 2
    readonly property real lineWidth: 2

    objectName: "focusRing"
    visible: shown
    anchors.fill: parent
    anchors.margins: inside ? gap : -(gap + lineWidth)
    inset: lineWidth / 2
    radius: faceRadius + gap + lineWidth / 2
    strokeWidth: lineWidth
    strokeColor: Tokens.primaryMain
    z: 1
}
