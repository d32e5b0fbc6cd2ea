import QtQuick
import RAVIX

// The application's one popup over the root screens, as AppManager has it (RootView loads it).
PopupView {
    objectName: "popup"
    visible: AppManager.isRootPopup && AppManager.rootPopup !== undefined
    popup: AppManager.rootPopup
}
