import QtQuick
import Design

// A single-line text input (a TitleTextFieldData `record`): the optional title, `titleSpacing` above the
// input box (absent title: the box alone, no gap). As DescriptionTextField otherwise, without description.
FocusScope {
    id: root

    // var: MultilineTextField's records come through it too, and callers may pass a plain object
    required property var record
    property alias text: box.text
    // Used by TitleSecureField and MultilineTextField.
    property bool secureInput: false
    property bool showCharacters: true
    property var fixedHeight: undefined
    readonly property bool hasTitle: Design.isSet(record.title)

    signal textEdited
    signal accepted

    width: parent ? parent.width : implicitWidth
    implicitWidth: box.implicitWidth
    implicitHeight: column.height

    Column {
        id: column

        width: root.width
        spacing: root.record.titleSpacing

        StyledText {
            objectName: "title"
            visible: root.hasTitle
            x: root.record.titleHorizontalPadding
            width: Math.max(0, root.width - 2 * root.record.titleHorizontalPadding)
            fontData: root.record.titleFont
            color: root.record.titleColor
            text: root.hasTitle ? root.record.title : ""
        }

        InputBox {
            id: box

            objectName: "box"
            focus: true
            record: root.record
            secure: root.secureInput
            showCharacters: root.showCharacters
            fixedHeight: root.fixedHeight
            onTextEdited: root.textEdited()
            onAccepted: root.accepted()
        }
    }
}
