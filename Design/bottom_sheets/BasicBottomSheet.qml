import QtQuick
import Design

// A choice from `list` over the whole of its parent: a backdrop in `dimmColor` and a panel at the bottom
// edge (a BasicBottomSheetData `record`, top corners rounded) with one row per text, made from `item` (a
// Component with `text` and `record` properties, such as BasicBottomSheetItem; `select` for the row at
// `indexSelect`, `enable` for the others). The caller owns `isShow` and `indexSelect` and answers:
// - a row tap: indexSelected(index), then showRequested(false);
// - a backdrop tap: showRequested(false);
// - the end of a drag (beyond 10 points, anywhere on the sheet): showRequested(true) when it ended at most
//   100 points down, else showRequested(false). The panel follows the drag downwards only.
// Showing and hiding slide the panel and fade the backdrop over 0.3 s. A hidden sheet takes no input.
// The rows are those of `list` when the sheet was made (`rows`, which the caller may write); a later change
// of `list` does not replace them. The hidden panel lies `measuredHeight` below its place: 500 until the
// panel is measured once, on the turn after it is made; rows changed later do not measure it again.
Item {
    id: root

    property bool isShow: false
    property var indexSelect: undefined
    property var list: []
    property var rows: []
    // var: HeaderBottomSheet's records come through it too, and callers may pass a plain object
    required property var record
    property var enable
    property var select
    property Component item
    // Put above the rows by HeaderBottomSheet.
    property Component headerComponent: null
    property real headerPadding: 0
    property real dragOffset: 0
    property real measuredHeight: 500
    property real slide: isShow ? 0 : measuredHeight // the panel's offset apart from a drag
    property bool completed: false
    property bool measured: false

    signal showRequested(bool show)
    signal indexSelected(int index)

    function restingSlide() {
        return Qt.binding(() => root.isShow ? 0 : root.measuredHeight);
    }

    function measure() {
        if (measured)
            return;
        measured = true;
        column.forceLayout();
        measuredHeight = panel.height;
    }

    function endDrag(translationY) {
        const visual = slide + dragOffset;
        dragOffset = 0;
        slide = visual; // the panel stays where the pointer left it, for a hide to start from
        root.showRequested(Design.sheetStaysShown(translationY));
        if (!slideAnimation.running)
            slide = restingSlide(); // no hide began: back to rest at once
    }

    anchors.fill: parent

    onIsShowChanged: {
        if (!completed)
            return; // made shown or hidden: no animation
        slideAnimation.from = slide;
        slideAnimation.to = isShow ? 0 : measuredHeight;
        slideAnimation.restart();
    }
    onHeaderComponentChanged: if (!headerLoader.sourceComponent) headerLoader.sourceComponent = headerComponent
    Component.onCompleted: {
        if (!headerLoader.sourceComponent)
            headerLoader.sourceComponent = headerComponent;
        rows = list;
        completed = true;
        measureTimer.start();
    }

    // Measures the panel once, on the turn after the sheet is made.
    Timer {
        id: measureTimer

        interval: 0
        onTriggered: root.measure()
    }

    NumberAnimation {
        id: slideAnimation

        target: root
        property: "slide"
        duration: Design.sheetAnimationDuration
        easing.type: Easing.Bezier
        easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
        onFinished: root.slide = root.restingSlide()
    }

    Rectangle {
        objectName: "backdrop"
        anchors.fill: parent
        color: root.record.dimmColor
        opacity: root.isShow ? 1 : 0

        Behavior on opacity {
            NumberAnimation {
                duration: Design.sheetAnimationDuration
                easing.type: Easing.Bezier
                easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
            }
        }

        TapHandler {
            enabled: root.isShow
            // the panel lies over the backdrop: a tap on it is not a tap on the backdrop
            onTapped: eventPoint => {
                if (root.isShow && eventPoint.position.y < panel.y)
                    root.showRequested(false);
            }
        }
    }

    Item {
        id: panel

        objectName: "panel"
        width: root.width
        height: column.height + root.record.topPadding + root.record.bottomPadding
        y: root.height - height + root.slide + root.dragOffset

        ShapeClip {
            anchors.fill: parent
            radius: root.record.cornerRadius
            corners: 3

            RoundedCornerShape {
                anchors.fill: parent
                radius: root.record.cornerRadius
                corners: 3
                fillColor: root.record.backgroundColor
            }

            Column {
                id: column

                x: root.record.horizontalPadding
                y: root.record.topPadding
                width: Math.max(0, root.width - 2 * root.record.horizontalPadding)

                Item {
                    visible: headerLoader.item !== null
                    width: column.width
                    height: headerLoader.height + root.headerPadding

                    Loader {
                        id: headerLoader

                        objectName: "header"
                        anchors.horizontalCenter: parent.horizontalCenter
                    }
                }

                Repeater {
                    model: root.rows

                    Item {
                        id: row

                        required property var modelData
                        required property int index
                        readonly property bool chosen: root.indexSelect === index
                        property Item view: null

                        objectName: "row" + index
                        width: column.width
                        height: view ? view.height : 0

                        Component.onCompleted: {
                            if (!root.item)
                                return;
                            view = root.item.createObject(row, {text: modelData, record: chosen ? root.select : root.enable});
                            view.record = Qt.binding(() => row.chosen ? root.select : root.enable);
                            view.width = Qt.binding(() => row.width);
                        }

                        TapHandler {
                            enabled: root.isShow
                            onTapped: {
                                root.indexSelected(row.index);
                                root.showRequested(false);
                            }
                        }
                    }
                }
            }
        }
    }

    DragHandler {
        property real lastY: 0

        target: null
        enabled: root.isShow
        xAxis.enabled: false
        dragThreshold: Design.dismissMinimumDistance
        onActiveTranslationChanged: {
            if (!active)
                return;
            lastY = activeTranslation.y;
            root.dragOffset = Design.sheetDragOffset(root.dragOffset, lastY);
        }
        onActiveChanged: {
            if (!active)
                root.endDrag(lastY);
        }
    }
}
