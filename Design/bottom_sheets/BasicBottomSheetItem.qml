import QtQuick
import Design

// One row of a bottom sheet (a BasicBottomSheetItemData `record`): the text as it stands, a template icon
// in `iconColor` before it (`left`) or at the trailing end (`right`) when the record has one, padded,
// filled and clipped at `cornerRaius`. As wide as its parent.
Item {
    id: root

    // var: callers may pass a plain object (README), which Qt 6.4 cannot assign to a typed record
    required property var record
    required property string text
    readonly property bool hasIcon: !!record.icon
    readonly property bool iconRight: record.iconAlignment === Design.alignRight
    readonly property real contentHeight: Math.max(label.height, hasIcon ? record.iconSize : 0)

    width: parent ? parent.width : implicitWidth
    implicitWidth: label.implicitWidth + (hasIcon ? record.iconSize + record.spacing : 0) + 2 * record.horizontalPadding
    implicitHeight: contentHeight + 2 * record.verticalPadding

    ShapeClip {
        anchors.fill: parent
        radius: root.record.cornerRaius

        RoundedCornerShape {
            objectName: "fill"
            anchors.fill: parent
            radius: root.record.cornerRaius
            fillColor: root.record.backgroundColor
        }

        AssetImage {
            objectName: "iconLeft"
            visible: root.hasIcon && !root.iconRight
            x: root.record.horizontalPadding
            anchors.verticalCenter: parent.verticalCenter
            width: root.record.iconSize
            height: root.record.iconSize
            source: visible ? root.record.icon : ""
            tint: root.record.iconColor
            fillMode: AssetImage.Stretch
        }

        StyledText {
            id: label

            objectName: "text"
            x: root.record.horizontalPadding + (root.hasIcon && !root.iconRight ? root.record.iconSize + root.record.spacing : 0)
            width: Math.max(0, Math.min(implicitWidth, root.width - x - root.record.horizontalPadding
                                        - (root.hasIcon && root.iconRight ? root.record.iconSize + root.record.spacing : 0)))
            anchors.verticalCenter: parent.verticalCenter
            fontData: root.record.font
            color: root.record.textColor
            text: root.text
        }

        AssetImage {
            objectName: "iconRight"
            visible: root.hasIcon && root.iconRight
            x: root.width - root.record.horizontalPadding - width
            anchors.verticalCenter: parent.verticalCenter
            width: root.record.iconSize
            height: root.record.iconSize
            source: visible ? root.record.icon : ""
            tint: root.record.iconColor
            fillMode: AssetImage.Stretch
        }
    }
}
