import QtQuick
import Design

// The `htmlStr` fragment in a browser engine, in a page whose font is the kit's file of `fontType`
// (declared relative to the page, which the kit's scheme serves beside its fonts), with an optional heading
// (`title`, `description` and a divider; texts, escaped). Transparent, page scripts off, no file access,
// page zoom 1. Built and loaded once, when it is made; the engine is started only then.
Item {
    id: root

    property string htmlStr
    property int fontType: 7 // pretendardRegular
    property real textSize: 13
    property var title: undefined
    property real titleSize: 16
    property real titlePadding: 0
    property string description
    property real descriptionSize: 13
    property real descriptionPadding: 0
    property color descriptionColor: "black"
    property color dividerColor: "black"
    property real spacing: 0
    property real margin: 0
    property string pageText // the page as built
    property url pageAddress
    // The engine view is loaded by file, only where the web engine exists: its type stays unknown here.
    readonly property bool loading: host.item ? host.item.loading : false // qmllint disable type
    readonly property Item engineView: host.item as Item

    Component.onCompleted: {
        pageText = Design.htmlViewerPage({htmlStr: htmlStr, fontType: fontType, textSize: textSize, title: title,
                                          titleSize: titleSize, titlePadding: titlePadding,
                                          description: description, descriptionSize: descriptionSize,
                                          descriptionPadding: descriptionPadding, descriptionColor: descriptionColor,
                                          dividerColor: dividerColor, spacing: spacing, margin: margin}).text;
        const support = Design.webSupport();
        if (!support)
            return;
        pageAddress = support.registerPage(pageText);
        host.setSource(Qt.resolvedUrl("WebEngineHost.qml"),
                       {pageUrl: pageAddress, ownPage: pageAddress, transparent: true});
    }
    Component.onDestruction: {
        if (String(pageAddress) !== "")
            Design.webSupport().releasePage(pageAddress); // qmllint disable type
    }

    Loader {
        id: host

        objectName: "engine"
        anchors.fill: parent
    }
}
