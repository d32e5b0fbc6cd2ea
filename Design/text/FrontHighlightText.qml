import QtQuick
import Design

// `highlightText` in `highlightFont` (absent: `fontData`) and `highlightColor`, directly followed by `back`
// in `fontData` and `color`. Half the line spacing and padding of StyledText, and no kerning.
StyledText {
    id: root

    property string highlightText
    property var highlightFont
    property color highlightColor
    property string back
    property int textAlignmnet: Text.AlignLeft

    spacingFactor: 0.5
    font.letterSpacing: 0
    textFormat: Text.RichText
    horizontalAlignment: textAlignmnet
    text: Design.highlightMarkup(highlightText + back, highlightText,
                                 Design.hasFont(highlightFont) ? highlightFont : fontData, highlightColor, false)
}
