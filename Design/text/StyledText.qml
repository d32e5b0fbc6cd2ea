import QtQuick
import Design

// A text styled from a FontData record (`fontData`): the face at a fixed pixel size, the record's kerning,
// lines `lineHeight` apart and half the line gap as padding at the top and bottom, so n lines are
// n × lineHeight high. `spacingFactor` 0.5 gives FrontHighlightText's halved spacing and padding.
// Its text is plain text (a backend's title or ID is never read as markup); a user sets another format.
Text {
    id: root

    property var fontData
    property real spacingFactor: 1
    readonly property real lineGap: Design.lineGap(fontData)

    font: Design.font(fontData)
    lineHeightMode: Text.FixedHeight
    lineHeight: Math.max(1, Design.naturalLineHeight(fontData) + lineGap * spacingFactor)
    topPadding: lineGap * spacingFactor * 0.5
    bottomPadding: lineGap * spacingFactor * 0.5 - lineGap * spacingFactor
    wrapMode: Text.Wrap
    textFormat: Text.PlainText
}
