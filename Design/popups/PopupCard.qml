import QtQuick
import Design

// The card every popup kind draws: the title (only with both `title` and `font` in `record`, shown as it
// stands, `titlePadding` below it), the `content` and the button area (`buttons`) in a centred column, on
// the record's `backgroundColor`, clipped to its `cornerRadius` on all four corners, with its `shadow`.
// The card is as wide as its parent; the content is as wide as it wants, at most the column's width.
// Content and buttons are built once, from the first components given.
// Plain kinds pad the whole column and leave `contentSpacing` under the content. `divided` kinds pad only
// title and content, then a 1-point line in `dividerColor` crosses the card above the unpadded buttons.
// `castsShadow` false leaves the shadow to the caller (the header kinds cast one for card and header).
Item {
    id: root

    // var: each popup kind brings its own record type, and callers may pass a plain object
    required property var record
    property Component content
    property Component buttons
    property bool divided: false
    property bool castsShadow: true
    readonly property bool hasTitle: Design.isSet(record.title) && Design.hasFont(record.font)
    readonly property real innerWidth: Math.max(0, width - 2 * record.horizontalPadding)

    width: parent ? parent.width : implicitWidth
    implicitWidth: Math.max(hasTitle ? titleText.implicitWidth : 0, contentLoader.implicitWidth,
                            buttonsLoader.implicitWidth) + 2 * record.horizontalPadding
    implicitHeight: column.height

    function buildOnce() {
        if (!contentLoader.sourceComponent && root.content)
            contentLoader.sourceComponent = root.content;
        if (!buttonsLoader.sourceComponent && root.buttons)
            buttonsLoader.sourceComponent = root.buttons;
    }

    onContentChanged: buildOnce()
    onButtonsChanged: buildOnce()
    Component.onCompleted: buildOnce()

    ShadowLayer {
        anchors.fill: parent
        shadow: root.castsShadow ? root.record.shadow : null
        radius: root.record.cornerRadius

        ShapeClip {
            objectName: "clip"
            anchors.fill: parent
            radius: root.record.cornerRadius

            RoundedCornerShape {
                objectName: "fill"
                anchors.fill: parent
                radius: root.record.cornerRadius
                fillColor: root.record.backgroundColor
            }

            Column {
                id: column

                width: root.width
                topPadding: root.record.verticalPadding
                bottomPadding: root.divided ? 0 : root.record.verticalPadding

                Item {
                    objectName: "titleRow"
                    visible: root.hasTitle
                    width: root.width
                    height: titleText.height + root.record.titlePadding

                    StyledText {
                        id: titleText

                        objectName: "title"
                        x: (root.width - width) / 2
                        width: Math.min(implicitWidth, root.innerWidth)
                        fontData: root.hasTitle ? root.record.font : undefined
                        text: root.hasTitle ? root.record.title : ""
                        color: root.record.titleColor
                        horizontalAlignment: Text.AlignHCenter
                    }
                }

                Item {
                    width: root.width
                    height: contentLoader.height + (root.divided ? root.record.verticalPadding
                                                                 : root.record.contentSpacing)

                    Loader {
                        id: contentLoader

                        // Set, not bound: a wrapping text's implicit width follows the width it is given.
                        function fit() {
                            width = item ? Math.min((item as Item).implicitWidth, root.innerWidth) : 0;
                        }

                        objectName: "content"
                        x: (root.width - width) / 2
                        onLoaded: fit()
                        onImplicitWidthChanged: fit()
                        Connections {
                            target: root
                            function onInnerWidthChanged() { contentLoader.fit(); }
                        }
                    }
                }

                LineDivider {
                    objectName: "line"
                    visible: root.divided
                    width: root.width
                    thickness: 1
                    color: root.divided ? root.record.dividerColor : "transparent"
                }

                Loader {
                    id: buttonsLoader

                    objectName: "buttons"
                    x: root.divided ? 0 : root.record.horizontalPadding
                    width: root.divided ? root.width : root.innerWidth
                }
            }
        }
    }
}
