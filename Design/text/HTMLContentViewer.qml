import QtQuick
import Design

// The notice body: the `htmlStr` fragment drawn with `font` (a FontData), `color` and margins (`margin`,
// unless `marginHorizontal` / `marginVertical` override it), through Qt's rich-text engine: no scripts,
// images only over https, links never followed. Built once, when it is made, from the body as another
// process parsed and bounded it: `isReady` turns true once it is built. Its height is the laid-out
// content's: `implicitHeight`, and heightMeasured(height) on the turn of the event loop after each change.
// A body too long or too complex to lay out at once is drawn in part: `isCut` is then true; `isFailed` says
// that none of it could be shown.
Item {
    id: root

    property string htmlStr
    property var font
    property color color: "black"
    property real margin: 0
    property var marginHorizontal: undefined
    property var marginVertical: undefined
    readonly property real contentHeight: view.contentHeight
    readonly property bool isReady: view.isReady
    readonly property bool isCut: view.isCut
    readonly property bool isFailed: view.isFailed
    readonly property int imagesLeftOut: view.imagesLeftOut // too large, past the body's bound, or not shown

    signal heightMeasured(real height)

    implicitHeight: view.contentHeight

    HtmlTextView {
        id: view

        objectName: "htmlView"
        width: root.width
        height: contentHeight
        Component.onCompleted: load(root.htmlStr, root.font, root.color, root.margin, root.marginHorizontal,
                                    root.marginVertical)
        onContentHeightChanged: report.restart()
    }

    Timer {
        id: report

        interval: 0
        onTriggered: root.heightMeasured(view.contentHeight)
    }
}
