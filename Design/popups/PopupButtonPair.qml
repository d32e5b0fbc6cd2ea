import QtQuick
import Design

// The two buttons of a popup card: side by side (left first) or stacked (left on top), `spacing` apart and
// centred in the full width; the left one emits click(false), the right one click(true). Each is as large
// as its label; labels that fill share what the other leaves. With `hasDivider`, a bar 1 × `dividerHeight`
// (side by side) or a full-width 1-point line (stacked) in `dividerColor` stands between them, `spacing` on
// both sides.
Item {
    id: root

    property Component leftLabel
    property Component rightLabel
    property bool horizontal: true
    property real spacing: 0
    property bool hasDivider: false
    property color dividerColor: "transparent"
    property real dividerHeight: 0

    readonly property real dividerWidth: hasDivider && horizontal ? 1 : 0
    readonly property int gaps: hasDivider ? 2 : 1
    readonly property real fixedWidth: (left.fillsWidth ? 0 : left.implicitWidth)
                                       + (right.fillsWidth ? 0 : right.implicitWidth) + dividerWidth + gaps * spacing
    readonly property int fillCount: (left.fillsWidth ? 1 : 0) + (right.fillsWidth ? 1 : 0)
    readonly property real share: fillCount > 0 ? Math.max(0, (width - fixedWidth) / fillCount) : 0
    readonly property real rowWidth: left.width + right.width + dividerWidth + gaps * spacing
    readonly property real rowHeight: Math.max(left.height, right.height, hasDivider ? dividerHeight : 0)

    signal click(bool value)

    width: parent ? parent.width : implicitWidth
    implicitWidth: horizontal ? fixedWidth : Math.max(left.implicitWidth, right.implicitWidth)
    implicitHeight: horizontal ? rowHeight
                               : left.height + right.height + (hasDivider ? 1 : 0) + gaps * spacing

    PlainButton {
        id: left

        objectName: "leftButton"
        label: root.leftLabel
        height: implicitHeight
        width: root.horizontal ? (fillsWidth ? root.share : implicitWidth)
                               : (fillsWidth ? root.width : Math.min(implicitWidth, root.width))
        x: root.horizontal ? (root.width - root.rowWidth) / 2 : (root.width - width) / 2
        y: root.horizontal ? (root.rowHeight - height) / 2 : 0
        onClicked: root.click(false)
    }

    Rectangle {
        id: divider

        objectName: "buttonDivider"
        visible: root.hasDivider
        color: root.dividerColor
        width: root.horizontal ? 1 : root.width
        height: root.horizontal ? root.dividerHeight : 1
        x: root.horizontal ? left.x + left.width + root.spacing : 0
        y: root.horizontal ? (root.rowHeight - height) / 2 : left.height + root.spacing
    }

    PlainButton {
        id: right

        objectName: "rightButton"
        label: root.rightLabel
        height: implicitHeight
        width: root.horizontal ? (fillsWidth ? root.share : implicitWidth)
                               : (fillsWidth ? root.width : Math.min(implicitWidth, root.width))
        x: root.horizontal ? (root.hasDivider ? divider.x + 1 + root.spacing : left.x + left.width + root.spacing)
                           : (root.width - width) / 2
        y: root.horizontal ? (root.rowHeight - height) / 2
                           : (root.hasDivider ? divider.y + 1 + root.spacing : left.height + root.spacing)
        onClicked: root.click(true)
    }
}
