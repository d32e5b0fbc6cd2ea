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

    textFormat: Text.RichText
    horizontalAlignment: textAlignmnet
    text: Design.highlightMarkup(allText, highlightText, Design.hasFont(highlightFont) ? highlightFont : fontData,
                                 highlightColor)
}
