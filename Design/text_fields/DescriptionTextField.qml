import QtQuick
import Design

// A single-line text input (a DescriptionTextFieldData `record`): the optional title (absent title: no row;
// an empty one keeps its row), the input box, and the `description` line under it while it is not empty.
// Texts are shown as they stand. `text` follows what is typed (textEdited() after each edit, accepted() on
// Return); the focused or error look is the record the owner swaps in. Full width of its parent; giving it
// the focus focuses the input.
FocusScope {
    id: root

    // var: callers may pass a plain object (README), which Qt 6.4 cannot assign to a typed record
    required property var record
    property alias text: box.text
    property string description
    // Used by DescriptionSecureField.
    property bool secureInput: false
    property bool showCharacters: true
    property string eyeIcon
    readonly property bool hasTitle: Design.isSet(record.title)

    signal textEdited
    signal accepted
    signal eyePressed

    width: parent ? parent.width : implicitWidth
    implicitWidth: box.implicitWidth
    implicitHeight: column.height

    Column {
        id: column

        width: root.width

        Item {
            objectName: "titleRow"
            visible: root.hasTitle
            width: root.width
            height: titleText.height + root.record.titleSpacing

            StyledText {
                id: titleText

                objectName: "title"
                x: root.record.titleHorizontalPadding
                width: Math.max(0, root.width - 2 * root.record.titleHorizontalPadding)
                fontData: root.record.titleFont
                color: root.record.titleColor
                text: root.hasTitle ? root.record.title : ""
            }
        }

        InputBox {
            id: box

            objectName: "box"
            focus: true
            record: root.record
            secure: root.secureInput
            showCharacters: root.showCharacters
            eyeIcon: root.eyeIcon
            eyeIconSize: root.secureInput ? root.record.iconSize : 0
            eyePadding: root.secureInput ? root.record.iconPadding : 0
            onTextEdited: root.textEdited()
            onAccepted: root.accepted()
            onEyePressed: root.eyePressed()
        }

        Item {
            objectName: "descriptionRow"
            visible: root.description.length > 0
            width: root.width
            height: root.record.descriptionSpacing + descriptionText.height

            StyledText {
                id: descriptionText

                objectName: "description"
                x: root.record.descriptionHorizontalPadding
                y: root.record.descriptionSpacing
                width: Math.max(0, root.width - 2 * root.record.descriptionHorizontalPadding)
                fontData: root.record.descriptionFont
                color: root.record.descriptionColor
                text: root.description
            }
        }
    }
}
