import QtQuick
import Design

// A title of the service detail card: `text` as it stands in regular 13, in `color`, `width` wide with the
// text at the leading edge.
StyledText {
    fontData: Tokens.regular13
    horizontalAlignment: Text.AlignLeft
}
