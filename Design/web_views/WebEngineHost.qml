import QtQuick
import QtWebEngine
import Design

// The browser engine behind BasicWebView, HTMLViewer and HTMLWebViewer, made only when one of them is
// (through a Loader): the kit's shared profile, `pageUrl` loaded once, main-frame navigation only to http,
// https or that page, no new windows (nothing opens them), no file access, page scripts only with `scripts`.
WebEngineView {
    id: view

    property url pageUrl
    property bool scripts: false
    property bool transparent: false
    property url ownPage // the kit's page this view shows, if any

    // webSupport() is a QObject: the kit does not link the web engine, which provides it.
    profile: Design.webSupport().profile // qmllint disable type
    backgroundColor: transparent ? "transparent" : "white"
    zoomFactor: 1
    settings.javascriptEnabled: scripts
    settings.javascriptCanOpenWindows: false
    settings.javascriptCanAccessClipboard: false
    settings.localContentCanAccessFileUrls: false
    settings.localContentCanAccessRemoteUrls: false
    settings.pluginsEnabled: false
    settings.focusOnNavigationEnabled: false

    Component.onCompleted: url = pageUrl
    onNavigationRequested: request => {
        if (request.isMainFrame && !Design.webSupport().allowsNavigation(request.url, view.ownPage))
            request.reject();
    }
}
