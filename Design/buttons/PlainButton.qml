import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Design

// A button drawn only by its `label` (a Component, built once): as large as the label, or as wide as it is
// given when the label asks to fill (`Layout.fillWidth: true` on the label's root item). The label dims a
// little while pressed; the button never disables itself.
T.AbstractButton {
    id: root

    property Component label
    readonly property bool fillsWidth: labelLoader.item ? labelLoader.item.Layout.fillWidth === true : false

    implicitWidth: labelLoader.item ? (labelLoader.item as Item).implicitWidth : 0
    implicitHeight: labelLoader.item ? (labelLoader.item as Item).implicitHeight : 0
    background: null
    contentItem: Item {}
    hoverEnabled: true

    // built once: the first label given stays
    onLabelChanged: if (!labelLoader.sourceComponent) labelLoader.sourceComponent = label
    Component.onCompleted: if (!labelLoader.sourceComponent) labelLoader.sourceComponent = label

    Loader {
        id: labelLoader

        objectName: "label"
        width: root.width
        anchors.verticalCenter: parent.verticalCenter
        opacity: root.down ? Design.basicButtonPressedOpacity : 1
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }

    FocusRing {
        shown: root.visualFocus
        face: labelLoader.item
    }
}
