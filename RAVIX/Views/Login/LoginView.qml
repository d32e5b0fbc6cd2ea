import QtQuick
import Design
import RAVIX

// The login screen: its screen model, the form inside a navigation stack on the shared path, and the
// keyboard focus of the form's two fields, whose looks follow it.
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
        viewModel.focusChanged(field === "username" ? LoginViewModel.LoginField.username
                             : field === "password" ? LoginViewModel.LoginField.password
                                                    : LoginViewModel.LoginField.none);
    }

    // Shown: no focus, no message, the normal looks.
    Component.onCompleted: {
        setFocusedField("");
        viewModel.appear();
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
            width: root.width
            height: root.height
            viewModel: root.viewModel
            onFocusedFieldChanged: root.setFocusedField(focusedField)
        }
        destination: Destination {}
    }
}
