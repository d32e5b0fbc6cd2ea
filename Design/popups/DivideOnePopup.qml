import QtQuick
import Design

// A popup card (a DivideOnePopupData `record`) whose paddings wrap only the title and the `content`; a
// 1-point line in `dividerColor` crosses the whole card above the unpadded button drawn by `buttonLabel`.
// A press emits click().
PopupCard {
    id: root

    property Component buttonLabel

    signal click

    divided: true
    buttons: Component {
        PopupButtonRow {
            label: root.buttonLabel
            onClick: root.click()
        }
    }
}
