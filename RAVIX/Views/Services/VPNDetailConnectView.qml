import QtQuick
import Design
import RAVIX

// The service card of the detail: one row per fact of the service (label, value, and a link icon where
// the value has a page), on grey with rounded corners. The labels share one column 50 wide and wrap at
// their spaces inside it.
Rectangle {
    id: root

    required property VPNDetailViewModel viewModel
    property real spacing: 8
    property real horizontal: 18
    property real vertical: 18
    property color background: Tokens.gray10
    property real cornerRadius: 8
    property real labelWidth: 50
    // A word cannot be split: one longer than 50 in the member's language and font ("Connected",
    // "Remaining" in English) widens the column to it rather than run into its value.
    readonly property real labelColumn: {
        let widest = labelWidth;
        for (const row of viewModel.cardRows) {
            for (const word of row.label.split(" "))
                widest = Math.max(widest, Math.ceil(labelMetrics.advanceWidth(word)));
        }
        return widest;
    }

    // A row took its place in the card (the column places its rows after they are made).
    signal rowMoved()

    implicitHeight: rows.implicitHeight + 2 * vertical
    color: background
    radius: cornerRadius

    // The top of the row of `key` in the card, or -1 while the card has no such row.
    function rowTop(key) {
        for (let i = 0; i < rowRepeater.count; ++i) {
            const cardRow = rowRepeater.itemAt(i);
            if (cardRow && cardRow.modelData.key === key)
                return rows.y + cardRow.y;
        }
        return -1;
    }

    // The height of an area that shows the card from `top` (card coordinates) in at most `room`: down to
    // the last row that fits whole, so that no row is cut at the area's foot; `room` when the rest of the
    // card fits, or when not one row does.
    function wholeRowsHeight(top, room) {
        if (implicitHeight - top <= room)
            return room;
        let fitted = -1;
        for (let i = 0; i < rowRepeater.count; ++i) {
            const cardRow = rowRepeater.itemAt(i);
            if (!cardRow)
                continue;
            // Up to the next row's top: what lies between two rows is the card's own grey.
            const end = rows.y + cardRow.y + cardRow.height - top;
            if (end > 0 && end <= room)
                fitted = Math.max(fitted, Math.min(end + spacing, room));
        }
        return fitted > 0 ? fitted : room;
    }

    FontMetrics {
        id: labelMetrics

        font: Design.font(Tokens.regular13)
    }

    Column {
        id: rows

        x: root.horizontal
        y: root.vertical
        width: root.width - 2 * root.horizontal
        spacing: root.spacing

        Repeater {
            id: rowRepeater

            model: root.viewModel.cardRows

            delegate: Row {
                id: cardRow

                required property var modelData

                objectName: "row_" + modelData.key
                spacing: 4
                onYChanged: root.rowMoved()

                Row {
                    spacing: 20
                    anchors.verticalCenter: parent.verticalCenter

                    DetailTitleText {
                        objectName: "label"
                        anchors.verticalCenter: parent.verticalCenter
                        width: root.labelColumn
                        color: Tokens.gray50
                        text: cardRow.modelData.label
                        wrapMode: Text.WordWrap
                    }

                    DetailValueText {
                        objectName: "value"
                        anchors.verticalCenter: parent.verticalCenter
                        text: cardRow.modelData.value
                        wrapMode: Text.NoWrap
                        elide: Text.ElideRight
                        width: Math.min(implicitWidth, rows.width - root.labelColumn - 20
                                        - (cardRow.modelData.link !== "" ? 20 : 0))
                    }
                }

                BasicButton {
                    objectName: "link"
                    visible: cardRow.modelData.link !== ""
                    anchors.verticalCenter: parent.verticalCenter
                    label: AssetImage {
                        source: "Link"
                    }
                    onClicked: cardRow.modelData.link === "ipChange" ? root.viewModel.openIPChange()
                                                                     : root.viewModel.openPaymentLink()

                    HoverHandler {
                        cursorShape: Qt.PointingHandCursor
                    }
                }
            }
        }
    }
}
