import QtQuick
import QtQuick.Layouts
import Design
import RAVIX

// The application's popup over the whole window: the window dimmed, and by the case's button row a card
// with no, one or two buttons, the bare loading animation, the selection sheet or the receipt page. Every
// button dismisses the popup first and then runs the case's callback (AppManager does both).
Item {
    id: root

    required property var popup
    readonly property int kind: popup ? popup.kind : -1
    readonly property int buttonRow: popup ? popup.buttonRow : 0
    // The control that last had the keyboard focus outside the popup (a button that turns dead as it is
    // pressed loses it just before its popup comes), and the one under the popup, which gets it back (or,
    // gone, passes it on) when the popup goes.
    property Item lastFocus: null
    property bool lastFocusByKeyboard: false
    property Item focusUnder: null
    property bool focusByKeyboard: false
    // Gets the focus back when nothing under the popup takes it (the screen under it was replaced): the
    // card took it from the window's screen, and the next screen would otherwise get no keys.
    property Item fallbackFocus: null

    // Each popup gets a card of its own: one made for the popup before (the connect popup giving way to
    // the failure popup) kept that one's height around the new message. A closing popup (none) gets no
    // card: one made again for it would read the popup's fields of nothing.
    onPopupChanged: {
        dialog.active = false;
        dialog.active = !!root.popup;
    }

    onVisibleChanged: {
        if (visible) {
            focusUnder = lastFocus;
            focusByKeyboard = lastFocusByKeyboard;
            focusCard();
        } else {
            returnFocus();
        }
    }

    Connections {
        target: root.Window.window

        function onActiveFocusItemChanged() {
            const item = root.Window.activeFocusItem;
            if (item && item.activeFocusOnTab && !root.holds(root, item)) {
                root.lastFocus = item;
                root.lastFocusByKeyboard = !!item.visualFocus;
            }
        }
    }

    // `item` is `area` or inside it.
    function holds(area, item) {
        for (let at = item; at; at = at.parent) {
            if (at === area)
                return true;
        }
        return false;
    }

    // The card's first button takes the focus, as the one thing the member can use now; shown as focused
    // only where the member was at the keyboard.
    function focusCard() {
        if (!visible || !dialog.item)
            return;
        const card = dialog.item as Item;
        const first = card.nextItemInFocusChain(true);
        if (first && holds(card, first))
            first.forceActiveFocus(focusByKeyboard ? Qt.TabFocusReason : Qt.OtherFocusReason);
    }

    // Back where it was; where that is gone or dead (Connect once connected), to the nearest one beside it
    // that takes the focus (Disconnect), looking forward and back in ever larger parts of the screen.
    function returnFocus() {
        const under = focusUnder;
        focusUnder = null;
        if (!under) {
            if (fallbackFocus)
                fallbackFocus.forceActiveFocus();
            return;
        }
        const reason = focusByKeyboard ? Qt.TabFocusReason : Qt.OtherFocusReason;
        if (under.visible && under.enabled) {
            under.forceActiveFocus(reason);
            return;
        }
        const next = under.nextItemInFocusChain(true);
        const previous = under.nextItemInFocusChain(false);
        for (let area = under.parent; area; area = area.parent) {
            for (const candidate of [next, previous]) {
                if (candidate && candidate !== under && holds(area, candidate) && !holds(root, candidate)) {
                    candidate.forceActiveFocus(reason);
                    return;
                }
            }
        }
        if (fallbackFocus)
            fallbackFocus.forceActiveFocus();
    }

    // Nothing under the popup reacts to the pointer while it is shown.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: wheel => wheel.accepted = true
    }

    Rectangle {
        objectName: "dim"
        anchors.fill: parent
        color: Tokens.dim30
    }

    Loader {
        id: dialog

        objectName: "dialog"
        anchors.fill: parent
        onLoaded: root.focusCard()
        sourceComponent: {
            if (!root.popup)
                return null;
            if (root.buttonRow === 1)
                return oneButton;
            if (root.buttonRow === 2)
                return twoButtons;
            switch (root.kind) {
            case PopupKind.Kind.indicator:
                return indicator;
            case PopupKind.Kind.disconnect:
            case PopupKind.Kind.resetting:
                return noButton;
            case PopupKind.Kind.bottomSheet:
                return sheet;
            case PopupKind.Kind.reciept:
                return receipt;
            default:
                return null;
            }
        }
    }

    // The same finish for every card: 240 wide, corners rounded by 6 and outlined, in the window's centre.
    component CardFinish: Item {
        id: finish

        default property alias card: clip.data

        anchors.centerIn: parent
        width: 240
        height: clip.childrenRect.height

        ShapeClip {
            id: clip

            anchors.fill: parent
            radius: 6
        }

        RoundedCornerShape {
            anchors.fill: parent
            radius: 6
            strokeWidth: 1
            strokeColor: Tokens.primaryDark
        }
    }

    // The loading animation alone, on a plate of its own: bare, it looked like part of whatever row of the
    // screen lay under the window's centre.
    Component {
        id: indicator

        Item {
            Rectangle {
                objectName: "loadingPlate"
                width: 72
                height: 72
                radius: 12
                anchors.centerIn: parent
                color: "white"
                border.width: 1
                border.color: Tokens.gray20

                GifWebView {
                    objectName: "loading"
                    name: "Loading"
                    width: 48
                    height: 48
                    anchors.centerIn: parent
                }
            }
        }
    }

    Component {
        id: noButton

        Item {
            CardFinish {
                BasicOnePopup {
                    objectName: "card"
                    record: Presets.popupNoButton
                    content: PopupMessage { popup: root.popup }
                    buttonLabel: Item {}
                }
            }
        }
    }

    Component {
        id: oneButton

        Item {
            CardFinish {
                BasicOnePopup {
                    objectName: "card"
                    record: Presets.popupOneButton
                    content: Item {
                        implicitWidth: message.implicitWidth
                        implicitHeight: message.implicitHeight + 6

                        PopupMessage {
                            id: message

                            y: 6
                            width: parent.width
                            popup: root.popup
                        }
                    }
                    buttonLabel: OutlineBoxLabel {
                        objectName: "button"
                        Layout.fillWidth: true
                        record: root.kind === PopupKind.Kind.connect ? PopupLooks.outlinedButton(root.popup.buttonText)
                                                                     : PopupLooks.filledButton(root.popup.buttonText)
                    }
                    onClick: AppManager.popupButtonPressed(false)
                }
            }
        }
    }

    Component {
        id: twoButtons

        Item {
            CardFinish {
                BasicTwoPopup {
                    objectName: "card"
                    record: PopupLooks.twoButtonCard()
                    content: Item {
                        implicitWidth: message.implicitWidth
                        implicitHeight: message.implicitHeight + 6

                        PopupMessage {
                            id: message

                            y: 6
                            width: parent.width
                            popup: root.popup
                        }
                    }
                    leftButtonLabel: OutlineBoxLabel {
                        objectName: "leftButton"
                        Layout.fillWidth: true
                        record: PopupLooks.outlinedButton(root.popup.leftText)
                    }
                    rightButtonLabel: OutlineBoxLabel {
                        objectName: "rightButton"
                        Layout.fillWidth: true
                        record: PopupLooks.filledButton(root.popup.rightText)
                    }
                    onClick: value => AppManager.popupButtonPressed(value)
                }
            }
        }
    }

    // The sheet closes the popup itself: a row, a tap on its backdrop, a drag down.
    Component {
        id: sheet

        HeaderBottomSheet {
            objectName: "sheet"
            isShow: AppManager.isRootPopup
            indexSelect: root.popup.selectedIndex
            list: root.popup.list
            record: Presets.bottomSheet
            enable: Presets.bottomSheetItem
            select: Presets.bottomSheetItemSelected
            header: Component {
                Rectangle {
                    width: 34
                    height: 3
                    radius: 2
                    color: Tokens.gray30
                }
            }
            item: Component {
                BasicBottomSheetItem {}
            }
            onIndexSelected: index => AppManager.popupIndexSelected(index)
            onShowRequested: show => {
                if (!show)
                    AppManager.isRootPopup = false;
            }
        }
    }

    // The web page at the case's address, with a close button; page and frame at 0.9 of the window,
    // 60 from its top and bottom.
    Component {
        id: receipt

        Item {
            Rectangle {
                anchors.fill: parent
                anchors.topMargin: 60
                anchors.bottomMargin: 60
                color: "white"
                scale: 0.9
            }

            Item {
                objectName: "receipt"
                anchors.fill: parent
                anchors.topMargin: 60
                anchors.bottomMargin: 60
                scale: 0.9

                BasicWebView {
                    objectName: "receiptPage"
                    anchors.fill: parent
                    url: root.popup.url
                }

                Rectangle {
                    objectName: "closeRow"
                    width: parent.width
                    height: closeButton.height
                    y: -40
                    color: "white"

                    PlainButton {
                        id: closeButton

                        objectName: "closeButton"
                        anchors.right: parent.right
                        label: Component {
                            Rectangle {
                                implicitWidth: 22 + 2 * 13.2
                                implicitHeight: 22 + 2 * 13.2
                                color: "white"

                                AssetImage {
                                    source: "Close"
                                    fillMode: AssetImage.Stretch
                                    width: 22
                                    height: 22
                                    anchors.centerIn: parent
                                }
                            }
                        }
                        onClicked: AppManager.isRootPopup = false
                    }
                }
            }
        }
    }
}
