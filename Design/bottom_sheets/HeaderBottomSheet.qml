import QtQuick
import Design

// BasicBottomSheet (a HeaderBottomSheetData `record`) with the caller's `header` (built once) above the
// rows, `headerPadding` under it, inside the panel.
BasicBottomSheet {
    property Component header

    headerComponent: header
    headerPadding: record.headerPadding
}
