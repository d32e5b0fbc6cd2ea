import QtQuick
import Design

// DescriptionTextField for a password: the characters are hidden while `isShowPassword` is false. With the
// record's eye images (`iconEnable` while hidden, `iconDisable` while shown; an empty name leaves the button
// out) a button at the box's trailing edge asks for the other state through showPasswordRequested(); the
// owner holds `isShowPassword`. Switching keeps the text, the focus and the box.
DescriptionTextField {
    id: root

    property bool isShowPassword: false

    signal showPasswordRequested(bool show)

    secureInput: true
    showCharacters: isShowPassword
    eyeIcon: isShowPassword ? (record.iconDisable || "") : (record.iconEnable || "")
    onEyePressed: showPasswordRequested(!isShowPassword)
}
