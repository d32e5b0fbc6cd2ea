import QtQuick
import QtQuick.Templates as T
import Design

// A button drawn by its `label` component, which also sizes it (kept hidden underneath). Over it one view
// shows: `hover` while the pointer is over the button (when given, also while pressed), else `press` while
// pressed, else the label. `animationDuration` < 0: the views switch without animation. `focusRingInside`:
// the focus ring lies inside the button (FocusRing.inside).
T.AbstractButton {
    id: root

    property Component label
    property Component press
    property Component hover: null
    property int animationDuration: -1
    property bool focusRingInside: false
    readonly property string shownView: Design.statusButtonView(root.hovered, root.hover !== null, root.down)

    implicitWidth: sizer.implicitWidth
    implicitHeight: sizer.implicitHeight
    hoverEnabled: true
    background: null
    contentItem: Item {}

    onShownViewChanged: {
        if (animationDuration >= 0)
            fadeIn.restart();
    }

    Loader {
        id: sizer

        anchors.centerIn: parent
        sourceComponent: root.label
        visible: false
    }

    Loader {
        id: overlay

        objectName: "overlay"
        anchors.centerIn: sizer
        sourceComponent: root.shownView === "hover" ? root.hover
                       : root.shownView === "press" ? root.press : root.label
    }

    FocusRing {
        shown: root.visualFocus
        inside: root.focusRingInside
        face: sizer.item
    }

    NumberAnimation {
        id: fadeIn

        target: overlay
        property: "opacity"
        from: 0.6
        to: 1
        duration: Math.max(0, root.animationDuration)
    }
}
