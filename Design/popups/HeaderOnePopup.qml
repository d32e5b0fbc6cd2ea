import QtQuick
import Design

// BasicOnePopup (a HeaderOnePopupData `record`) with the caller's `header` over the card's top edge: above
// it (`top`), across it (`center`) or lying on it (other alignments); one shadow for card and header. A
// press emits click().
HeaderPopupFrame {
    id: root

    property Component content
    property Component buttonLabel

    signal click

    card: Component {
        PopupCard {
            record: root.record
            content: root.content
            castsShadow: false
            buttons: Component {
                PopupButtonRow {
                    label: root.buttonLabel
                    onClick: root.click()
                }
            }
        }
    }
}
