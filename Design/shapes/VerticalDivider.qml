import QtQuick

// A bar of `color`, `thickness` wide, as high as its parent.
Rectangle {
    property real thickness: 1

    width: thickness
    height: parent ? parent.height : 0
}
