import QtQuick
import Design

// BasicTwoPopup (a HeaderTwoPopupData `record`) with the caller's `header` over the card's top edge, as in
// HeaderOnePopup. The left button emits click(false), the right one click(true).
HeaderPopupFrame {
    id: root

    property Component content
    property Component leftButtonLabel
    property Component rightButtonLabel

    signal click(bool value)

    card: Component {
        PopupCard {
            record: root.record
            content: root.content
            castsShadow: false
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
    }
}
