import QtQuick
import Design
import RAVIX

// The service card of the detail: one row per fact of the service (label, value, and a link icon where
// the value has a page), on grey with rounded corners. The labels share one column, as wide as the
// widest of them needs.
Rectangle {
    id: root

    required property VPNDetailViewModel viewModel
    property real spacing: 8
    property real horizontal: 18
    property real vertical: 18
    property color background: Tokens.gray10
    property real cornerRadius: 8
    property real labelWidth: 50
    readonly property real labelColumn: Math.max(labelWidth, widest.contentWidth)

    implicitHeight: rows.implicitHeight + 2 * vertical
    color: background
    radius: cornerRadius

    // Measures the longest label once per change of the rows.
    StyledText {
        id: widest

        visible: false
        fontData: Tokens.regular13
        wrapMode: Text.NoWrap
        text: {
            let longest = "";
            for (const row of root.viewModel.cardRows) {
                if (row.label.length > longest.length)
                    longest = row.label;
            }
            return longest;
        }
    }

    Column {
        id: rows

        x: root.horizontal
        y: root.vertical
        width: root.width - 2 * root.horizontal
        spacing: root.spacing

        Repeater {
            model: root.viewModel.cardRows

            delegate: Row {
                id: cardRow

                required property var modelData

                objectName: "row_" + modelData.key
                spacing: 4

                Row {
                    spacing: 20
                    anchors.verticalCenter: parent.verticalCenter

                    StyledText {
                        objectName: "label"
                        width: root.labelColumn
                        fontData: Tokens.regular13
                        color: Tokens.gray50
                        text: cardRow.modelData.label
                        wrapMode: Text.NoWrap
                    }

                    StyledText {
                        objectName: "value"
                        fontData: Tokens.regular13
                        color: Tokens.gray70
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
