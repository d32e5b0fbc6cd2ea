import QtQuick
import Design

// `allText` in `fontData` and `color`, with the first occurrence of `highlightText` (case-sensitive) in
// `highlightFont` (absent: `fontData`) and `highlightColor`. Line spacing and padding follow `fontData`'s
// line gap, as in StyledText. Both texts are shown as text, never as markup.
StyledText {
    id: root

    property string highlightText
    property var highlightFont
    property color highlightColor
    property string allText
    property int textAlignmnet: Text.AlignLeft

    // Rich text is laid out by the text document, which puts a fixed-height line's baseline at four fifths
    // of the line (plain text: at the half gap plus the ascent): the padding moves the lines up to where
    // StyledText's sit. The document gives the last line only its own height, so n lines are a gap short
    // of n × lineHeight; `lines` counts them for a caller that keeps their full height.
    readonly property real baselineShift: 0.8 * lineHeight - (lineGap * spacingFactor * 0.5 + metrics.ascent)
    readonly property int lines: Math.round((height + lineGap * spacingFactor) / lineHeight)

    textFormat: Text.RichText
    horizontalAlignment: textAlignmnet
    topPadding: -baselineShift
    bottomPadding: baselineShift
    text: Design.highlightMarkup(allText, highlightText, Design.hasFont(highlightFont) ? highlightFont : fontData,
                                 highlightColor)

    FontMetrics {
        id: metrics

        font: root.font
    }
}
