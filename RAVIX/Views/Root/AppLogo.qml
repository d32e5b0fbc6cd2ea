import QtQuick
import Design

// The full logo at a given width; its height keeps the drawing's proportions (110 × 24).
AssetImage {
    source: "App_Full_Logo"
    height: width * 24 / 110
}
