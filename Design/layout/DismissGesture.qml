import QtQuick
import Design

// Lay over a view: a drag of at least 10 points that ends more than 100 points to the right emits
// dismissed(); its vertical movement does not count.
Item {
    id: root

    property real dragOffsetX: 0 // the drag's horizontal translation while it lasts

    signal dismissed

    DragHandler {
        id: drag

        target: null
        dragThreshold: Design.dismissMinimumDistance
        onActiveTranslationChanged: {
            if (active)
                root.dragOffsetX = activeTranslation.x;
        }
        onActiveChanged: {
            if (active)
                return;
            const endX = root.dragOffsetX;
            root.dragOffsetX = 0;
            if (Design.isDismissSwipe(endX))
                root.dismissed();
        }
    }
}
