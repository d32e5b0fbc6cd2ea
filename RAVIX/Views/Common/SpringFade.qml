import QtQuick

// Shows `item` at once when `shown` turns true; when it turns false, fades it out in about the feel of
// `spring` (a SpringAnimationData): its response as the duration, easing out with a slight overshoot for
// its damping. The item stays visible while the fade runs: `visible: shown || fade.running`.
NumberAnimation {
    id: fade

    property Item item
    property bool shown
    property var spring

    target: item
    property: "opacity"
    from: 1
    to: 0
    duration: spring ? spring.duration : 0
    easing.type: Easing.OutBack
    easing.overshoot: 0.6

    onShownChanged: {
        if (shown) {
            stop();
            if (item)
                item.opacity = 1;
        } else {
            restart();
        }
    }
}
