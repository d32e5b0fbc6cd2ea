import QtQuick
import QtQuick.Controls.Basic as QQC2
import Design

// The open list of a drop-down: the texts of `list` as rows in an outlined, rounded box that scrolls when it
// is taller than `maxHeight`. Each row is drawn with one of the record's four styles (enable, hover, select,
// selectHover), kept per row by BoxDropdownListState. A tap sets `indexSelect` (-1: none) and then emits
// selected(index). Rows are identified by position, so equal texts are separate rows.
Item {
    id: root

    property var list: []
    // var: callers may pass a plain object (README), which Qt 6.4 cannot assign to a typed record
    required property var record
    property real maxHeight: Infinity
    property int indexSelect: -1
    readonly property real contentHeight: column.height + 2 * record.verticalPadding
    readonly property alias rowStyles: rowState.styles

    signal selected(int index)

    function styleRecord(style) {
        switch (style) {
        case 1:
            return root.record.hover;
        case 2:
            return root.record.select;
        case 3:
            return root.record.selectHover;
        default:
            return root.record.enable;
        }
    }

    width: parent ? parent.width : implicitWidth
    implicitWidth: column.implicitWidth + 2 * record.horizontalPadding
    implicitHeight: Math.min(contentHeight, maxHeight)

    Component.onCompleted: rowState.appear(root.indexSelect)
    onVisibleChanged: {
        if (visible)
            rowState.appear(root.indexSelect);
    }

    BoxDropdownListState {
        id: rowState

        count: root.list.length
    }

    RoundedCornerShape {
        anchors.fill: box
        radius: root.record.cornerRadius
        fillColor: root.record.backgroundColor
    }

    Flickable {
        id: box

        objectName: "box"
        width: parent.width
        height: Math.min(root.contentHeight, root.maxHeight)
        contentHeight: root.contentHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height

        QQC2.ScrollBar.vertical: QQC2.ScrollBar {
            policy: box.interactive ? QQC2.ScrollBar.AlwaysOn : QQC2.ScrollBar.AlwaysOff
        }

        Column {
            id: column

            x: root.record.horizontalPadding
            y: root.record.verticalPadding
            width: box.width - 2 * root.record.horizontalPadding
            spacing: root.record.spacing

            Repeater {
                model: root.list.length

                BoxDropdownItem {
                    id: row

                    required property int index

                    objectName: "row" + index
                    text: root.list[index]
                    record: root.styleRecord(rowState.styles[index])

                    HoverHandler {
                        onHoveredChanged: rowState.hover(row.index, hovered, root.indexSelect)
                    }

                    TapHandler {
                        onTapped: {
                            root.indexSelect = row.index;
                            rowState.tap(row.index);
                            root.selected(row.index);
                        }
                    }
                }
            }
        }
    }

    RoundedCornerShape {
        objectName: "outline"
        anchors.fill: box
        anchors.margins: -root.record.outlineWidth / 2
        inset: root.record.outlineWidth / 2
        radius: root.record.cornerRadius
        strokeWidth: root.record.outlineWidth
        strokeColor: root.record.outlineColor
    }
}
