import QtQuick
import Design

// A popup card (a BasicOnePopupData `record`) with the caller's `content` and one button drawn by
// `buttonLabel`, both built once. A press emits click(); closing the popup is the caller's business.
PopupCard {
    id: root

    property Component buttonLabel

    signal click

    buttons: Component {
        PopupButtonRow {
            label: root.buttonLabel
            onClick: root.click()
        }
    }
}
