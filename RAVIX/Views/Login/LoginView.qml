import QtQuick
import Design
import RAVIX

// The login screen: its screen model, the form inside a navigation stack on the shared path, and the
// keyboard focus of the form's two fields, whose looks follow it. The screen takes the keys when it shows
// (the window's loader gives them to it), and the form passes them to a field.
FocusScope {
    id: root

    // Which field has the focus: "", "username" or "password".
    property string focusedField: ""
    readonly property alias viewModel: viewModel

    objectName: "login"

    function setFocusedField(field) {
        if (focusedField === field)
            return;
        focusedField = field;
        viewModel.focusChanged(lookOf(field));
    }

    function lookOf(field) {
        return field === "username" ? LoginViewModel.LoginField.username
             : field === "password" ? LoginViewModel.LoginField.password
                                    : LoginViewModel.LoginField.none;
    }

    // Shown: no message, the normal looks, and the focused look of the field the form gave the keys (it
    // may have taken them before this runs).
    Component.onCompleted: {
        viewModel.appear();
        viewModel.focusChanged(lookOf(focusedField));
    }

    LoginViewModel {
        id: viewModel
    }

    NavigationRootLayout {
        objectName: "navigationStack"
        anchors.fill: parent
        clip: true
        path: NavigationManager.path
        backgroundColor: "white"
        isFullBackground: true
        content: LoginContentView {
            focus: true
            width: root.width
            height: root.height
            viewModel: root.viewModel
            onFocusedFieldChanged: root.setFocusedField(focusedField)
        }
        destination: Destination {}
    }
}
