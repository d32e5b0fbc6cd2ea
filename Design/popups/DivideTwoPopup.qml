import QtQuick
import Design

// DivideOnePopup with two buttons: side by side with a 1 × `dividerHeight` bar between them, or stacked with
// a full-width 1-point line between them, `buttonSpacing` on both sides of the divider. The left button
// emits click(false), the right one click(true).
PopupCard {
    id: root

    property Component leftButtonLabel
    property Component rightButtonLabel

    signal click(bool value)

    divided: true
    buttons: Component {
        PopupButtonPair {
            leftLabel: root.leftButtonLabel
            rightLabel: root.rightButtonLabel
            horizontal: root.record.buttonAlignment === Design.buttonsHorizontal
            spacing: root.record.buttonSpacing
            hasDivider: true
            dividerColor: root.record.dividerColor
            dividerHeight: root.record.dividerHeight
            onClick: value => root.click(value)
        }
    }
}
