import QtQuick
import Design
import RAVIX

// The login form: logo, ID and password, the two check boxes, the login button, the links to ID recovery
// and sign-up, and the version; the screen model's message under the links. Texts are kept to 20
// characters and a field takes its focused look as soon as it holds text (the screen model does both).
FocusScope {
    id: root

    required property LoginViewModel viewModel
    // Which field has the focus: "", "username" or "password".
    readonly property string focusedField: idField.activeFocus ? "username" : passwordField.activeFocus ? "password" : ""
    property real horizontal: 30
    property color background: Tokens.gray10
    property real logoSize: 112
    property real checkSpacing: 16

    // Shown, the form takes the keys: the ID field has them, or the password field when the ID is saved.
    Component.onCompleted: (root.viewModel.textID === "" ? idField : passwordField).focus = true

    function clearFocus() {
        focusSink.forceActiveFocus();
    }

    function login() {
        clearFocus(); // the looks return to normal first, so the model's error looks win
        root.viewModel.login();
    }

    // The link buttons keep their ideal size: the width of their text.
    component IdealWidth: TextMetrics {
        required property fillBoxLabelData record
        readonly property real idealWidth: Math.ceil(advanceWidth) + 2 * record.horizontalPadding + 2

        font: Design.font(record.font)
        text: record.text
    }

    IdealWidth {
        id: findMetrics

        record: Presets.findIDPWButton
    }

    IdealWidth {
        id: signUpMetrics

        record: Presets.signUpButton
    }

    // Holds the focus when neither field has it. What the member types before choosing a field goes into
    // the ID field, which takes the focus from then on, and Tab moves there: no key is lost.
    Item {
        id: focusSink

        objectName: "focusSink"
        focus: true
        KeyNavigation.tab: idField
        Keys.onPressed: event => {
            const typed = event.text.length > 0 && event.text.charCodeAt(0) >= 32 && event.text.charCodeAt(0) !== 127
                          && !(event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier));
            if (!typed)
                return;
            idField.forceActiveFocus();
            idField.text = idField.text + event.text;
            idField.textEdited();
            event.accepted = true;
        }
    }

    Rectangle {
        objectName: "background"
        anchors.fill: parent
        color: root.background

        TapHandler {
            onTapped: root.clearFocus()
        }
    }

    Column {
        id: form

        x: root.horizontal
        width: root.width - 2 * root.horizontal
        height: root.height

        Item {
            width: 1
            height: 40
        }

        AppLogo {
            objectName: "loginLogo"
            width: root.logoSize
            anchors.horizontalCenter: parent.horizontalCenter
        }

        Item {
            width: 1
            height: 30
        }

        DescriptionTextField {
            id: idField

            objectName: "idField"
            record: root.viewModel.dataID
            Component.onCompleted: text = root.viewModel.textID
            onTextEdited: {
                root.viewModel.editID(text);
                if (text !== root.viewModel.textID)
                    text = root.viewModel.textID; // cut to 20 characters
            }

            Connections {
                target: root.viewModel
                function onTextIDChanged() {
                    if (idField.text !== root.viewModel.textID)
                        idField.text = root.viewModel.textID;
                }
            }
            onAccepted: passwordField.forceActiveFocus()
        }

        Item {
            width: 1
            height: 4
        }

        DescriptionSecureField {
            id: passwordField

            objectName: "passwordField"
            record: root.viewModel.dataPassword
            Component.onCompleted: text = root.viewModel.textPassword
            onTextEdited: {
                root.viewModel.editPassword(text);
                if (text !== root.viewModel.textPassword)
                    text = root.viewModel.textPassword;
            }

            Connections {
                target: root.viewModel
                function onTextPasswordChanged() {
                    if (passwordField.text !== root.viewModel.textPassword)
                        passwordField.text = root.viewModel.textPassword;
                }
            }
            onAccepted: root.login()
            onShowPasswordRequested: show => isShowPassword = show
        }

        Item {
            width: 1
            height: 12
        }

        Row {
            spacing: root.checkSpacing

            PlainButton {
                objectName: "saveIDCheck"
                label: SquareCheckbox { record: root.viewModel.dataSaveID }
                onClicked: root.viewModel.toggleSaveID()
            }

            PlainButton {
                objectName: "autoLoginCheck"
                label: SquareCheckbox { record: root.viewModel.dataAutoLogin }
                onClicked: root.viewModel.toggleAutoLogin()
            }
        }

        Item {
            width: 1
            height: 18
        }

        StatusButton {
            objectName: "loginButton"
            width: parent.width
            animationDuration: 100
            label: OutlineBoxLabel { width: form.width; record: Presets.loginButton }
            press: OutlineBoxLabel { width: form.width; record: Presets.loginButtonPressed }
            hover: OutlineBoxLabel { width: form.width; record: Presets.loginButtonPressed }
            onClicked: root.login()
        }

        Item {
            width: 1
            height: 12
        }

        Row {
            id: links

            objectName: "links"
            spacing: 8
            anchors.horizontalCenter: parent.horizontalCenter

            StatusButton {
                objectName: "findIDButton"
                animationDuration: 100
                label: FillBoxLabel { width: findMetrics.idealWidth; record: Presets.findIDPWButton }
                press: FillBoxLabel { width: findMetrics.idealWidth; record: Presets.findIDPWButtonPressed }
                hover: FillBoxLabel { width: findMetrics.idealWidth; record: Presets.findIDPWButtonPressed }
                onClicked: root.viewModel.openFindID()
            }

            VerticalDivider {
                color: Tokens.gray30
                thickness: 1
                height: 8
                anchors.verticalCenter: parent.verticalCenter
            }

            StatusButton {
                objectName: "signUpButton"
                animationDuration: 100
                label: FillBoxLabel { width: signUpMetrics.idealWidth; record: Presets.signUpButton }
                press: FillBoxLabel { width: signUpMetrics.idealWidth; record: Presets.signUpButtonPressed }
                hover: FillBoxLabel { width: signUpMetrics.idealWidth; record: Presets.signUpButtonPressed }
                onClicked: root.viewModel.openSignUp()
            }
        }
    }

    StyledText {
        id: version

        objectName: "version"
        fontData: Tokens.medium12
        color: Tokens.gray40
        text: root.viewModel.versionText
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
    }

    // The message 18 below the link row, lined up with the fields.
    OutlineCircleLabel {
        objectName: "errorMessage"
        visible: root.viewModel.messageError !== ""
        x: root.horizontal
        y: form.y + links.y + links.height + 18
        width: root.width - 2 * root.horizontal
        textWidth: width // a long message (the server is not answering) wraps at the window's edge
        record: root.viewModel.dataMessageError
    }

    // While another program holds the settings store, the member is told why the saved ID and choices
    // are not shown yet; above the keyring's message when both wait.
    StyledText {
        objectName: "storeMessage"
        visible: root.viewModel.storeMessage !== "" && root.viewModel.messageError === ""
        x: root.horizontal
        width: root.width - 2 * root.horizontal
        anchors.bottom: keyringMessage.visible ? keyringMessage.top : version.top
        anchors.bottomMargin: 4
        fontData: Tokens.regular12
        color: Tokens.primaryMain
        horizontalAlignment: Text.AlignHCenter
        text: root.viewModel.storeMessage
    }

    // Until the keyring answers (or when it failed) the member is told why auto-login waits, with the
    // kit's retry button; between the links and the version, where a login's own message goes when there
    // is one.
    Column {
        id: keyringMessage

        objectName: "keyringMessage"
        visible: root.viewModel.keyringMessage !== "" && root.viewModel.messageError === ""
        x: root.horizontal
        width: root.width - 2 * root.horizontal
        anchors.bottom: version.top
        anchors.bottomMargin: 4
        spacing: 4

        StyledText {
            objectName: "keyringText"
            width: parent.width
            fontData: Tokens.regular12
            color: Tokens.primaryMain
            horizontalAlignment: Text.AlignHCenter
            text: root.viewModel.keyringMessage
        }

        StatusButton {
            objectName: "keyringRetry"
            anchors.horizontalCenter: parent.horizontalCenter
            animationDuration: 100
            label: OutlineCircleLabel { record: Presets.keyringRetryButton }
            press: OutlineCircleLabel { record: Presets.keyringRetryButtonPressed }
            hover: OutlineCircleLabel { record: Presets.keyringRetryButtonPressed }
            onClicked: root.viewModel.retryKeyring()
        }
    }
}
