import QtQuick
import Design
import RAVIX

// The message area of a popup card: the message text of the case, the loading animation above it for
// the busy cases (connect, disconnect, the VPN reset), the service identifier highlighted for
// duplicateConnect, a small guide under the text for resetFail and launchSysex, and the outcome's detail
// (a file's place, a page's address) under the text of updateResult and noBrowser. Every text but that detail is a localisation key.
Loader {
    id: root

    required property var popup
    readonly property int kind: popup.kind
    // The card is 240 wide and padded 15 at each side.
    readonly property real cardInnerWidth: 210

    sourceComponent: {
        switch (root.kind) {
        case PopupKind.Kind.connect:
        case PopupKind.Kind.disconnect:
        case PopupKind.Kind.resetting:
            return connection;
        case PopupKind.Kind.duplicateConnect:
            return highlighted;
        case PopupKind.Kind.resetFail:
            return resetFailure;
        case PopupKind.Kind.launchSysex:
            return serviceAccess;
        case PopupKind.Kind.updateResult:
        case PopupKind.Kind.noBrowser:
            return root.popup.detail !== "" ? withDetail : plain;
        default:
            return root.popup.messageKey !== "" ? plain : nothing;
        }
    }

    Component {
        id: nothing

        Item {}
    }

    component MessageText: StyledText {
        property real maximumWidth: 210

        fontData: Tokens.regular13
        color: Tokens.gray70
        horizontalAlignment: Text.AlignHCenter
        width: Math.min(implicitWidth, maximumWidth)
    }

    component GuideWord: StyledText {
        objectName: "guideWord"
        fontData: Tokens.regular12
        color: Tokens.primaryDark
        wrapMode: Text.NoWrap
    }

    // At the image's own size.
    component GuideArrow: AssetImage {
        objectName: "guideArrow"
        source: "Arrow_Right"
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
    }

    Component {
        id: plain

        MessageText {
            objectName: "message"
            text: Design.localized(root.popup.messageKey)
        }
    }

    // A path or address breaks anywhere rather than run out of the card.
    Component {
        id: withDetail

        Column {
            spacing: 10
            width: root.cardInnerWidth

            MessageText {
                objectName: "message"
                text: Design.localized(root.popup.messageKey)
                anchors.horizontalCenter: parent.horizontalCenter
            }

            StyledText {
                objectName: "detail"
                width: parent.width
                fontData: Tokens.regular12
                color: Tokens.gray50
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: Design.wrapAnywhere(root.popup.detail)
            }
        }
    }

    Component {
        id: connection

        Column {
            spacing: 10

            GifWebView {
                objectName: "loading"
                name: "Loading"
                width: 45
                height: 45
                anchors.horizontalCenter: parent.horizontalCenter
            }

            MessageText {
                objectName: "message"
                text: Design.localized(root.popup.messageKey)
                anchors.horizontalCenter: parent.horizontalCenter
            }
        }
    }

    // As high as its lines at the full line height, as the plain texts are.
    Component {
        id: highlighted

        Item {
            implicitWidth: Math.min(highlight.implicitWidth, root.cardInnerWidth)
            implicitHeight: highlight.lines * highlight.lineHeight

            HighlightText {
                id: highlight

                objectName: "message"
                width: parent.width
                fontData: Tokens.regular13
                color: Tokens.gray70
                highlightText: Design.isolated(root.popup.subID)
                highlightFont: Tokens.semiBold13
                highlightColor: Tokens.primaryMain
                allText: Design.isolated(root.popup.subID) + " " + Design.localized("Popup_Duplicate_Connect")
                textAlignmnet: Text.AlignHCenter
            }
        }
    }

    // The card leaves its content as wide as it wants (at most the card's inner width): the guides take all of it.
    Component {
        id: resetFailure

        Column {
            spacing: 16
            width: root.cardInnerWidth

            MessageText {
                objectName: "message"
                text: Design.localized(root.popup.messageKey)
                anchors.horizontalCenter: parent.horizontalCenter
            }

            Rectangle {
                objectName: "guide"
                width: parent.width
                height: guideRow.height + 24
                color: Tokens.gray10

                Row {
                    id: guideRow

                    spacing: 8
                    anchors.centerIn: parent

                    GuideWord { text: Design.localized("System") }
                    GuideArrow {}
                    GuideWord { text: Design.localized("Network") }
                    GuideArrow {}
                    GuideWord { text: Design.localized("VPN") }
                }
            }
        }
    }

    Component {
        id: serviceAccess

        Column {
            spacing: 15
            width: root.cardInnerWidth

            MessageText {
                objectName: "message"
                text: Design.localized(root.popup.messageKey)
                anchors.horizontalCenter: parent.horizontalCenter
            }

            Rectangle {
                objectName: "guide"
                width: parent.width
                height: guideRows.height + 24
                color: Tokens.gray10

                Column {
                    id: guideRows

                    spacing: 8
                    anchors.centerIn: parent

                    Row {
                        spacing: 8
                        anchors.horizontalCenter: parent.horizontalCenter

                        GuideWord { text: Design.localized("System") }
                        GuideArrow {}
                        GuideWord { text: Design.localized("Normal") }
                    }

                    Row {
                        spacing: 8
                        anchors.horizontalCenter: parent.horizontalCenter

                        GuideArrow {}
                        GuideWord { text: Design.localized("Login_Extension") }
                    }

                    Row {
                        spacing: 8
                        anchors.horizontalCenter: parent.horizontalCenter

                        GuideArrow {}
                        GuideWord { text: Design.localized("Network_Extension") }
                    }
                }
            }
        }
    }
}
