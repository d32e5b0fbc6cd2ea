import QtQuick
import Design

// A remote image at `url`, fitted into the view on a transparent background. Only https addresses load
// (60 s without data ends the transfer, through the engine's KitNetworkAccessManager); any other text
// loads nothing and shows an empty view's white background. Loaded once, when it is made.
Item {
    id: root

    property string url

    Component.onCompleted: {
        if (Design.isAllowedRemoteUrl(url))
            image.source = url;
    }

    Rectangle {
        objectName: "emptyBackground"
        anchors.fill: parent
        visible: String(image.source) === ""
        color: "white"
    }

    Image {
        id: image

        objectName: "image"
        anchors.fill: parent
        fillMode: Image.PreserveAspectFit
        asynchronous: true
    }
}
