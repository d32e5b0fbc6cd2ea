import QtQuick
import Design

// A popup card (a BasicTwoPopupData `record`) with the caller's `content` and two buttons, side by side or
// stacked by `buttonAlignment`, `buttonSpacing` apart. The left button emits click(false), the right one
// click(true); closing the popup is the caller's business.
PopupCard {
    id: root

    property Component leftButtonLabel
    property Component rightButtonLabel

    signal click(bool value)

    buttons: Component {
        PopupButtonPair {
            leftLabel: root.leftButtonLabel
            rightLabel: root.rightButtonLabel
            horizontal: root.record.buttonAlignment === Design.buttonsHorizontal
            spacing: root.record.buttonSpacing
            onClick: value => root.click(value)
        }
    }
}
