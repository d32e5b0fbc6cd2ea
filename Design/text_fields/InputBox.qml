import QtQuick
import Design

// The input box of the form text fields, drawn from a text-field `record`: `font.lineHeight` +
// 2 × `verticalPadding` high (or `fixedHeight` + 2 × `verticalPadding`, text at the top), filled and
// clipped at `cornerRadius`, outlined with the stroke centred on the edge (half of `outlineWidth` also
// insets the input), the placeholder while the text is empty. One TextInput serves both the plain and the
// hidden look (`secure` and not `showCharacters`), so switching keeps the text, the focus and the box. With
// an `eyeIcon` a button at the trailing edge emits eyePressed(). Full width of its parent.
FocusScope {
    id: root

    // var: takes every text field's record, and callers may pass a plain object
    required property var record
    property alias text: input.text
    property bool secure: false
    property bool showCharacters: true
    property var fixedHeight: undefined
    property string eyeIcon
    property real eyeIconSize: 0
    property real eyePadding: 0
    readonly property bool hasFixedHeight: fixedHeight !== undefined && fixedHeight !== null
    readonly property bool masked: secure && !showCharacters
    readonly property real inset: record.outlineWidth / 2
    readonly property bool hasEye: eyeIcon.length > 0
    readonly property real eyeLeft: width - eyePadding - eyeIconSize

    signal textEdited
    signal accepted
    signal eyePressed

    width: parent ? parent.width : implicitWidth
    implicitWidth: 2 * record.horizontalPadding + 2 * inset + 120
    implicitHeight: (hasFixedHeight ? fixedHeight : record.font.lineHeight) + 2 * record.verticalPadding

    RoundedCornerShape {
        objectName: "fill"
        anchors.fill: parent
        radius: root.record.cornerRadius
        fillColor: root.record.backgroundColor
    }

    TapHandler {
        onTapped: input.forceActiveFocus()
    }

    HoverHandler {
        cursorShape: Qt.IBeamCursor
    }

    TextInput {
        id: input

        objectName: "input"
        focus: true
        activeFocusOnTab: true // Tab from the field before lands here, and so do the keys after it
        x: root.record.horizontalPadding + root.inset
        width: Math.max(0, (root.hasEye ? root.eyeLeft : root.width - root.record.horizontalPadding) - root.inset - x)
        y: root.hasFixedHeight ? root.record.verticalPadding + root.inset : (root.height - height) / 2
        clip: true
        font: Design.font(root.record.font)
        color: root.record.textColor
        selectionColor: Tokens.primaryMain
        selectedTextColor: "white"
        echoMode: root.masked ? TextInput.Password : TextInput.Normal
        passwordCharacter: "\u2022"
        passwordMaskDelay: 0
        // Shown passwords are never selected with the mouse: a selection would reach the primary selection.
        selectByMouse: !root.secure
        persistentSelection: false
        inputMethodHints: root.secure ? (Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase)
                                      : Qt.ImhNone
        onTextEdited: root.textEdited()
        onAccepted: root.accepted()
    }

    Text {
        objectName: "placeholder"
        visible: input.text.length === 0
        x: root.record.horizontalPadding
        width: Math.max(0, (root.hasEye ? root.eyeLeft : root.width - root.record.horizontalPadding) - x)
        y: input.y
        height: input.height
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        font: Design.font(root.record.font)
        color: root.record.placeholderColor
        text: root.record.placeholder
    }

    RoundedCornerShape {
        objectName: "outline"
        anchors.fill: parent
        anchors.margins: -root.inset
        inset: root.inset
        radius: root.record.cornerRadius
        strokeWidth: root.record.outlineWidth
        strokeColor: root.record.outlineColor
    }

    Item {
        objectName: "eye"
        visible: root.hasEye
        x: root.eyeLeft
        width: root.eyeIconSize
        height: root.eyeIconSize
        anchors.verticalCenter: parent.verticalCenter

        AssetImage {
            anchors.fill: parent
            source: root.eyeIcon
        }

        TapHandler {
            onTapped: root.eyePressed()
        }

        HoverHandler {
            cursorShape: Qt.PointingHandCursor
        }
    }
}
