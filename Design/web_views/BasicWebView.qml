import QtQuick
import Design

// The page at `url` in a browser engine, on the page's own background: only http and https addresses
// load (any other text, a file address included, loads nothing), and the page may go on only to http and
// https addresses. Loaded once, when it is made; the engine is started only then. `loading` and
// `pageTitle` say what the engine shows. A load still running after 60 s is stopped; the engine shows
// what it has.
Item {
    id: root

    property string url
    // The engine view is loaded by file, only where the web engine exists: its type stays unknown here.
    // qmllint disable type
    readonly property bool loading: host.item ? host.item.loading : false
    readonly property string pageTitle: host.item ? host.item.title : ""
    readonly property url pageUrl: host.item ? host.item.url : ""
    // qmllint enable type
    readonly property Item engineView: host.item as Item

    Component.onCompleted: {
        if (Design.isWebAddress(url) && Design.webSupport())
            host.setSource(Qt.resolvedUrl("WebEngineHost.qml"), {pageUrl: url, scripts: true});
    }

    RequestTimeout {
        objectName: "requestTimeout"
        loading: root.loading
        onTimedOut: host.item.stop() // qmllint disable type
    }

    Rectangle {
        anchors.fill: parent
        visible: !host.item
        color: "white"
    }

    Loader {
        id: host

        objectName: "engine"
        anchors.fill: parent
    }
}
