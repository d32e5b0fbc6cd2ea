import QtQuick
import Design

// The `htmlStr` fragment in a browser engine, in a page styled from three FontData records (body `font`,
// `titleFont`, `descriptionFont`, whose families the kit's scheme serves) with an optional heading (texts,
// escaped). Transparent, page scripts off, no file access, page zoom 1. Built and loaded once, when it is
// made; the engine is started only then.
Item {
    id: root

    property string htmlStr
    property var font
    property color color: "black"
    property var title: undefined
    property var titleFont
    property color titleColor: "black"
    property real titlePadding: 0
    property string description
    property var descriptionFont
    property color descriptionColor: "black"
    property real descriptionPadding: 0
    property color dividerColor: "black"
    property real spacing: 0
    property real margin: 0
    property var marginHorizontal: undefined
    property var marginVertical: undefined
    property string pageText // the page as built
    property url pageAddress
    // The engine view is loaded by file, only where the web engine exists: its type stays unknown here.
    readonly property bool loading: host.item ? host.item.loading : false // qmllint disable type
    readonly property Item engineView: host.item as Item

    Component.onCompleted: {
        pageText = Design.htmlWebViewerPage({htmlStr: htmlStr, font: font, color: color, title: title,
                                             titleFont: titleFont, titleColor: titleColor, titlePadding: titlePadding,
                                             description: description, descriptionFont: descriptionFont,
                                             descriptionColor: descriptionColor, descriptionPadding: descriptionPadding,
                                             dividerColor: dividerColor, spacing: spacing, margin: margin,
                                             marginHorizontal: marginHorizontal, marginVertical: marginVertical});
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
