import QtQuick
import Design

// TitleTextField (a MultilineTextFieldData `record`) whose input may have a fixed `height`: the box is then
// `height` + 2 × `verticalPadding` high with the text at its top. The input is one line, as its record says.
TitleTextField {
    fixedHeight: record.height
}
