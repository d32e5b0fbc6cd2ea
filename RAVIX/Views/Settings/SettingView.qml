import QtQuick
import Design
import RAVIX

// The settings. The rows come with the settings screen.
ContentScreen {
    objectName: "setting"
    title: Design.localized("Setting")
}
