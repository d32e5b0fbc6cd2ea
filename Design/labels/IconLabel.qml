import QtQuick
import Design

// A text with a template icon tinted `iconColor` (an IconLabelData `record`), the icon before, after, above
// or below the text by `iconAlignment`; `spacing` apart in rows and columns alike.
Grid {
    id: root

    // var: callers may pass a plain object (README), which Qt 6.4 cannot assign to a typed record
    required property var record
    readonly property int alignment: record.iconAlignment
    readonly property bool inRow: alignment === Design.alignLeft || alignment === Design.alignRight
    readonly property bool iconFirst: alignment === Design.alignLeft || alignment === Design.alignTop

    columns: inRow ? 3 : 1
    rowSpacing: record.spacing
    columnSpacing: record.spacing
    horizontalItemAlignment: Grid.AlignHCenter
    verticalItemAlignment: Grid.AlignVCenter

    AssetImage {
        objectName: "iconBefore"
        visible: root.iconFirst
        width: root.record.size
        height: root.record.size
        source: root.record.icon
        tint: root.record.iconColor
    }

    StyledText {
        objectName: "text"
        fontData: root.record.font
        text: root.record.text
        color: root.record.textColor
    }

    AssetImage {
        objectName: "iconAfter"
        visible: !root.iconFirst
        width: root.record.size
        height: root.record.size
        source: root.record.icon
        tint: root.record.iconColor
    }
}
