import QtQuick

// A bar of `color`, `thickness` high, as wide as its parent.
Rectangle {
    property real thickness: 1

    width: parent ? parent.width : 0
    height: thickness
}
