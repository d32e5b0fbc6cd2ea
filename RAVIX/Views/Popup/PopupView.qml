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
        anchors.centerIn: parent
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

    // The same finish for every card: 240 wide, corners rounded by 6 and outlined.
    component CardFinish: Item {
        id: finish

        default property alias card: clip.data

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

    Component {
        id: indicator

        AnimatedImage {
            objectName: "loading"
            width: 48
            height: 48
            source: Design.imageUrl("Loading")
        }
    }

    Component {
        id: noButton

        CardFinish {
            BasicOnePopup {
                objectName: "card"
                record: Presets.popupNoButton
                content: PopupMessage { popup: root.popup }
                buttonLabel: Item {}
            }
        }
    }

    Component {
        id: oneButton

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

    Component {
        id: twoButtons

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

    Component {
        id: sheet

        Item {}
    }

    Component {
        id: receipt

        Item {}
    }
}
