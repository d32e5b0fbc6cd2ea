import QtQuick
import Design

// TitleTextField for a password: the characters are hidden while `isShowPassword` (the owner's) is false.
// It has no control of its own that shows them.
TitleTextField {
    property bool isShowPassword: false

    secureInput: true
    showCharacters: isShowPassword
}
