import QtQuick
import Design

// A value of the service detail card: `text` as it stands in regular 13, gray 70, at its own size.
StyledText {
    fontData: Tokens.regular13
    color: Tokens.gray70
}
