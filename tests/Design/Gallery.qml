import QtQuick
import QtQuick.Layouts
import Design

// Every control of the kit on a few pages, for GalleryTest to render. Records are plain objects here.
Rectangle {
    id: root

    property int page: 0
    readonly property var pages: ["controls", "labels", "texts", "assets", "fields", "popups", "popups-more", "sheets", "html", "presets"]
    readonly property var regular13: ({fontName: "Pretendard-Regular", size: 13, lineHeight: 22, kerning: -0.26})
    readonly property var semiBold14: ({fontName: "Pretendard-SemiBold", size: 14, lineHeight: 22, kerning: -0.28})
    readonly property var medium12: ({fontName: "Pretendard-Medium", size: 12, lineHeight: 18, kerning: -0.24})
    readonly property var plain: ({stops: []})
    readonly property var sky: ({stops: [{position: 0, color: Tokens.primaryLight}, {position: 1, color: Tokens.primaryMain}],
                                 startPoint: Qt.point(0, 0), endPoint: Qt.point(1, 1)})
    readonly property var rowEnable: ({font: regular13, textColor: Tokens.gray70, backgroundColor: "white",
                                       horizontalPadding: 10, verticalPadding: 6, cornerRadius: 4})
    readonly property var rowHover: ({font: regular13, textColor: Tokens.primaryMain, backgroundColor: Tokens.gray10,
                                      horizontalPadding: 10, verticalPadding: 6, cornerRadius: 4})
    readonly property var rowSelect: ({font: regular13, textColor: Tokens.primaryMain, backgroundColor: Tokens.primaryBase,
                                       horizontalPadding: 10, verticalPadding: 6, cornerRadius: 4})

    function box(text, icon, alignment, fill, textColor, border) {
        return {text: text, textColor: textColor, font: semiBold14, icon: icon, iconSize: 16, iconColor: textColor,
                iconAlignment: alignment, backgroundColor: fill, background: plain, borderColor: border,
                borderWidth: border === "transparent" ? 0 : 1, spacing: 6, horizontalPadding: 12, verticalPadding: 9,
                cornerRadius: 6}
    }

    readonly property var noShadow: ({color: "transparent", radius: 0, x: 0, y: 0})
    readonly property var softShadow: ({color: Qt.rgba(0, 0, 0, 0.25), radius: 12, x: 0, y: 4})

    // The popup renderer's button labels: outlined or filled, full width of their button.
    function popupLabel(text, filled) {
        return {text: text, textColor: filled ? "white" : Tokens.primaryDark, font: Tokens.semiBold13, icon: "",
                iconSize: 0, iconColor: "transparent", iconAlignment: 0,
                backgroundColor: filled ? Tokens.primaryDark : "white", background: plain,
                borderColor: Tokens.primaryDark, borderWidth: 1, spacing: 0, horizontalPadding: 0,
                verticalPadding: 8, cornerRadius: 4}
    }

    width: 420
    height: page >= 4 ? 640 : 560
    color: Tokens.gray10

    Column {
        visible: root.page === 0
        x: 20; y: 20
        width: 380
        spacing: 14

        Row {
            spacing: 24
            SquareCheckbox {
                record: ({font: root.medium12, text: Design.localized("Save_ID"), textColor: Tokens.gray50, spacing: 6,
                          size: 18, icon: "Check", iconSize: 14, cornerRadius: 4, backgroundColor: Tokens.primaryMain,
                          foregroundColor: "white", outlineWidth: 1, outlineColor: Tokens.primaryMain})
            }
            SquareCheckbox {
                record: ({font: root.medium12, text: Design.localized("Auto_Login"), textColor: Tokens.gray50, spacing: 6,
                          size: 18, icon: "", iconSize: 14, cornerRadius: 4, backgroundColor: "white",
                          foregroundColor: "white", outlineWidth: 1, outlineColor: Tokens.gray30})
            }
            SquareCheckbox {
                record: ({size: 18, icon: "Check", iconSize: 24, cornerRadius: 9, backgroundColor: Tokens.secondaryMain,
                          textColor: Tokens.gray50,
                          foregroundColor: "white", outlineWidth: 2, outlineColor: Tokens.secondaryDark, spacing: 6})
            }
        }

        BoxDropdown {
            text: Design.localized("Not_Use")
            record: ({font: root.regular13, textColor: Tokens.gray70, icon: "Chevron_Down", iconSize: 16,
                      iconColor: Tokens.gray40, spacing: 8, verticalPadding: 9, textHorizontalPadding: 12,
                      iconHorizontalPadding: 10, outlineWidth: 1, outlineColor: Tokens.gray30, cornerRadius: 4,
                      backgroundColor: "white"})
        }

        BoxDropdownList {
            list: [Design.localized("Not_Use"), "1", "2", "3", "Q", "W"]
            indexSelect: 2
            maxHeight: 150
            record: ({outlineWidth: 1, outlineColor: Tokens.gray70, backgroundColor: "white", horizontalPadding: 4,
                      verticalPadding: 4, spacing: 2, cornerRadius: 4, enable: root.rowEnable, hover: root.rowHover,
                      select: root.rowSelect, selectHover: root.rowSelect})
        }

        Row {
            spacing: 16
            StatusButton {
                label: OutlineBoxLabel { width: 110; record: root.box(Design.localized("Login"), "", 0, Tokens.primaryDark, "white", "transparent") }
                press: OutlineBoxLabel { width: 110; record: root.box(Design.localized("Login"), "", 0, Tokens.primaryMain, "white", "transparent") }
            }
            BasicButton {
                down: true
                label: OutlineBoxLabel { width: 110; record: root.box("Pressed 0.8", "", 0, Tokens.primaryDark, "white", "transparent") }
            }
            ImageRotateIndicator { image: "Refresh"; size: 28; duration: 1200 }
        }

        Row {
            spacing: 16
            height: 40
            LineDivider { width: 120; thickness: 2; color: Tokens.gray40; anchors.verticalCenter: parent.verticalCenter }
            VerticalDivider { height: 40; thickness: 2; color: Tokens.gray40 }
            Rectangle {
                width: 120; height: 40; color: "white"
                EdgeBorderShape { anchors.fill: parent; borderWidth: 3; edges: [0, 1]; color: Tokens.error }
            }
            Rectangle {
                width: 60; height: 40; color: "transparent"
                RoundedCornerShape { anchors.fill: parent; radius: 14; corners: 3; fillColor: Tokens.tertiaryMain }
            }
        }

        AnimatedImage { source: Design.imageUrl("Loading"); width: 48; height: 48 }
    }

    Column {
        visible: root.page === 1
        x: 20; y: 20
        width: 380
        spacing: 12

        OutlineBoxLabel { record: root.box(Design.localized("Connect"), "Arrow_Right", 1, Tokens.primaryDark, "white", "transparent") }
        OutlineBoxLabel { record: root.box(Design.localized("Disconnect"), "Close", 0, "white", Tokens.gray70, Tokens.gray30) }
        FillBoxLabel {
            record: ({text: Design.localized("Sign_Up"), textColor: "white", font: root.semiBold14, icon: "Link",
                      iconSize: 16, iconColor: "white", iconAlignment: 0, spacing: 6, horizontalPadding: 12,
                      verticalPadding: 9, backgroundColor: Tokens.gray40, background: root.sky, cornerRadius: 6})
        }
        Row {
            spacing: 12
            VerticalFillBoxLabel {
                record: ({text: Design.localized("Refresh"), textColor: Tokens.gray70, font: root.medium12, icon: "Refresh",
                          iconSize: 22, iconColor: Tokens.primaryMain, backgroundColor: "white", background: root.plain,
                          spacing: 4, verticalPadding: 8, horizontalPadding: 12, cornerRadius: 8})
            }
            VerticalOutlineBoxLabel {
                record: ({text: Design.localized("Setting"), textColor: Tokens.gray70, font: root.medium12, icon: "Menu_Setting_Enable",
                          iconSize: 22, iconColor: Tokens.gray70, backgroundColor: "white", background: root.plain,
                          borderColor: Tokens.gray30, border: root.sky, borderWidth: 2, spacing: 4, verticalPadding: 8,
                          horizontalPadding: 12, cornerRadius: 8})
            }
            OutlineCircleLabel {
                record: ({text: "", textColor: Tokens.gray70, icon: "Refresh", iconColor: "white", iconSize: 18,
                          iconAlignment: 0, borderColor: "transparent", backgroundColor: Tokens.primaryDark,
                          borderWidth: 0, size: 32, spacing: 6})
            }
            OutlineCircleLabel {
                record: ({text: Design.localized("VPN_Reset"), textColor: Tokens.gray70, font: root.medium12, icon: "Refresh",
                          iconColor: Tokens.primaryMain, iconSize: 16, iconAlignment: 1, borderColor: Tokens.primaryMain,
                          backgroundColor: "white", borderWidth: 2, size: 30, spacing: 6})
            }
            FillCircleLabel {
                record: ({text: "Info", textColor: Tokens.gray70, font: root.medium12, icon: "Info", iconColor: "white",
                          iconSize: 16, iconAlignment: 0, backgroundColor: Tokens.secondaryMain, size: 28, spacing: 6})
            }
        }
        Row {
            spacing: 20
            IconLabel {
                record: ({text: Design.localized("Tab_Service"), textColor: Tokens.primaryMain, iconColor: Tokens.primaryMain,
                          font: root.medium12, icon: "Menu_Service_Enable", iconAlignment: 2, size: 22, spacing: 4})
            }
            IconLabel {
                record: ({text: Design.localized("Tab_Notice"), textColor: Tokens.gray40, iconColor: Tokens.gray40,
                          font: root.medium12, icon: "Menu_Notice_Enable", iconAlignment: 0, size: 18, spacing: 4})
            }
            ImageLabel {
                record: ({text: "OpenVPN", textColor: Tokens.gray70, font: root.medium12, image: "Radio_Selected",
                          imageAlignment: 0, size: 16, spacing: 4})
            }
            ImageLabel {
                record: ({text: "IKEv2", textColor: Tokens.gray40, font: root.medium12, image: "Radio_Enable",
                          imageAlignment: 0, size: 16, spacing: 4})
            }
        }
        UnderlineLabel { record: ({text: Design.localized("Find_ID/PW"), color: Tokens.gray50, font: root.regular13, spacing: 1}) }
    }

    Column {
        visible: root.page === 2
        x: 20; y: 20
        width: 380
        spacing: 10

        Repeater {
            model: [Tokens.regular12, Tokens.regular13, Tokens.regular14, Tokens.medium12, Tokens.semiBold12,
                    Tokens.semiBold13, Tokens.semiBold14, Tokens.semiBold16]
            StyledText {
                required property var modelData
                width: 380
                fontData: modelData
                color: Tokens.gray70
                text: modelData.fontName + " " + modelData.size + "/" + modelData.lineHeight + " 연결 상태 Connected"
            }
        }
        Rectangle {
            width: 380; height: twoLines.height; color: Tokens.primaryBase
            StyledText { id: twoLines; width: 380; fontData: root.regular13; color: Tokens.gray70; text: Design.localized("Popup_Network_Error") }
        }
        HighlightText {
            width: 380
            fontData: root.regular13
            color: Tokens.gray70
            highlightText: Design.localized("Network")
            highlightFont: root.semiBold14
            highlightColor: Tokens.primaryMain
            allText: Design.localized("Popup_Sysex_Enable") + " <b>" + Design.localized("Network") + "</b>"
        }
        FrontHighlightText {
            width: 380
            fontData: root.regular13
            color: Tokens.gray50
            highlightText: "ver 1.0.0"
            highlightColor: Tokens.primaryMain
            back: " · " + Design.localized("Update_Info")
        }
    }

    Flow {
        visible: root.page === 3
        x: 10; y: 10
        width: 400
        spacing: 6

        Repeater {
            model: ["Primary_Base", "Primary_Dark", "Primary_Light", "Primary_Main", "Secondary_Base", "Secondary_Dark",
                    "Secondary_Light", "Secondary_Main", "Tertiary_Base", "Tertiary_Dark", "Tertiary_Light",
                    "Tertiary_Main", "Dim_10", "Dim_20", "Dim_30", "Dim_40", "Dim_50", "Dim_60", "Dim_70", "Dim_80",
                    "Dim_90", "Gray_05", "Gray_10", "Gray_15", "Gray_20", "Gray_25", "Gray_30", "Gray_35", "Gray_40",
                    "Gray_45", "Gray_50", "Gray_55", "Gray_60", "Gray_65", "Gray_70", "Gray_75", "Gray_80", "Gray_85",
                    "Gray_90", "Gray_95", "Error", "Shadow"]
            Rectangle {
                required property string modelData
                width: 32; height: 24; radius: 4
                color: Design.color(modelData)
                border.color: "white"
            }
        }
        Repeater {
            model: ["Arrow_Left", "Arrow_Right", "Arrow_Up", "Check", "Check_Circle", "Chevron_Down", "Chevron_Right",
                    "Chevron_Up", "Clock", "Close", "Eye_Disable", "Eye_Enable", "Hamburger", "Info", "Link", "List_Item",
                    "Menu_Homepage_Disable", "Menu_Homepage_Enable", "Menu_Logout_Disable", "Menu_Logout_Enable",
                    "Menu_Notice_Disable", "Menu_Notice_Enable", "Menu_Service_Disable", "Menu_Service_Enable",
                    "Menu_Setting_Disable", "Menu_Setting_Enable", "OK", "Receipt", "Refresh", "Triangle_Down",
                    "Triangle_Right", "Loading", "New", "Radio_Disable", "Radio_Enable", "Radio_Selected", "Success",
                    "VPN_Dynamic", "VPN_Static", "App_Full_Icon", "App_Full_Logo", "App_Icon", "App_Logo"]
            Rectangle {
                required property string modelData
                width: modelData.endsWith("Logo") ? 120 : 40; height: 40; color: "white"; radius: 4
                AssetImage { anchors.fill: parent; anchors.margins: 6; source: parent.modelData }
            }
        }
    }

    Column {
        visible: root.page === 4
        x: 20; y: 20
        width: 380
        spacing: 14

        DescriptionTextField { record: Presets.inputID }
        DescriptionTextField { record: Presets.inputIDFocused; text: "member01" }
        DescriptionSecureField { record: Presets.inputPasswordEmpty }
        DescriptionSecureField { record: Presets.inputPasswordFocused; text: "hunter2" }
        DescriptionSecureField {
            text: "hunter2"
            isShowPassword: true
            description: Design.localized("Popup_Network_Error")
            record: ({backgroundColor: "white", outlineWidth: 1, outlineColor: Tokens.gray30, textColor: Tokens.gray70,
                      font: Tokens.regular13, title: Design.localized("Input_Password"), titleFont: Tokens.semiBold13,
                      titleColor: Tokens.gray70, titleHorizontalPadding: 2, titleSpacing: 6,
                      placeholder: Design.localized("Input_Password"), placeholderColor: Tokens.gray40, cornerRadius: 4,
                      verticalPadding: 10, horizontalPadding: 10, descriptionFont: Tokens.regular12,
                      descriptionColor: Tokens.error, descriptionHorizontalPadding: 2, descriptionSpacing: 4,
                      iconEnable: "Eye_Enable", iconDisable: "Eye_Disable", iconSize: 18, iconPadding: 10})
        }
        TitleTextField {
            record: ({backgroundColor: Tokens.gray05, outlineWidth: 2, outlineColor: Tokens.primaryLight,
                      textColor: Tokens.gray70, font: Tokens.regular14, title: Design.localized("Input_ID"),
                      titleFont: Tokens.regular13, titleColor: Tokens.gray70, titleHorizontalPadding: 0,
                      titleSpacing: 4, placeholder: Design.localized("Input_ID"), placeholderColor: Tokens.gray40,
                      cornerRadius: 8, verticalPadding: 8, horizontalPadding: 12})
        }
        MultilineTextField {
            record: ({backgroundColor: "white", outlineWidth: 1, outlineColor: Tokens.gray30, textColor: Tokens.gray70,
                      font: Tokens.regular13, titleFont: Tokens.regular13, titleColor: Tokens.gray70,
                      titleHorizontalPadding: 0, titleSpacing: 4, placeholder: Design.localized("Popup_Network_Error"),
                      placeholderColor: Tokens.gray40, cornerRadius: 4, verticalPadding: 10, horizontalPadding: 10,
                      height: 60})
        }
    }

    Column {
        visible: root.page === 5
        x: 90; y: 20
        width: 240
        spacing: 16

        BasicOnePopup {
            record: Presets.popupOneButton
            content: Component {
                StyledText {
                    width: 210
                    fontData: Tokens.regular13
                    color: Tokens.gray70
                    horizontalAlignment: Text.AlignHCenter
                    text: Design.localized("Popup_Network_Error")
                }
            }
            buttonLabel: Component { OutlineBoxLabel { Layout.fillWidth: true; record: root.popupLabel(Design.localized("OK"), true) } }
        }
        BasicTwoPopup {
            record: Presets.popupTwoButton
            content: Component {
                StyledText {
                    fontData: Tokens.regular13
                    color: Tokens.gray70
                    horizontalAlignment: Text.AlignHCenter
                    text: Design.localized("Popup_Logout")
                }
            }
            leftButtonLabel: Component { OutlineBoxLabel { Layout.fillWidth: true; record: root.popupLabel(Design.localized("Cancel"), false) } }
            rightButtonLabel: Component { OutlineBoxLabel { Layout.fillWidth: true; record: root.popupLabel(Design.localized("OK"), true) } }
        }
        BasicTwoPopup {
            record: ({buttonSpacing: 8, buttonAlignment: Design.buttonsVertical, backgroundColor: "white",
                      horizontalPadding: 20, verticalPadding: 20, contentSpacing: 14, cornerRadius: 12,
                      title: Design.localized("Tab_Notice"), titleColor: Tokens.gray70, titlePadding: 8,
                      font: Tokens.semiBold16, shadow: root.softShadow})
            content: Component {
                StyledText { fontData: Tokens.regular13; color: Tokens.gray50; text: Design.localized("Popup_Disconnect") }
            }
            leftButtonLabel: Component { OutlineBoxLabel { Layout.fillWidth: true; record: root.popupLabel(Design.localized("Disconnect"), true) } }
            rightButtonLabel: Component { OutlineBoxLabel { Layout.fillWidth: true; record: root.popupLabel(Design.localized("Cancel"), false) } }
        }
    }

    Column {
        visible: root.page === 6
        x: 90; y: 50
        width: 240
        spacing: 24

        DivideOnePopup {
            record: ({dividerColor: Tokens.gray20, backgroundColor: "white", horizontalPadding: 20, verticalPadding: 22,
                      cornerRadius: 10, titleColor: Tokens.gray70, titlePadding: 0, shadow: root.softShadow})
            content: Component {
                StyledText { fontData: Tokens.regular13; color: Tokens.gray70; horizontalAlignment: Text.AlignHCenter; text: Design.localized("Popup_Network_Error") }
            }
            buttonLabel: Component {
                StyledText { topPadding: 12; bottomPadding: 12; fontData: Tokens.semiBold14; color: Tokens.primaryMain; text: Design.localized("OK") }
            }
        }
        DivideTwoPopup {
            record: ({dividerColor: Tokens.gray20, dividerHeight: 44, buttonSpacing: 0, buttonAlignment: Design.buttonsHorizontal,
                      backgroundColor: "white", horizontalPadding: 20, verticalPadding: 22, cornerRadius: 10,
                      titleColor: Tokens.gray70, titlePadding: 0, shadow: root.softShadow})
            content: Component {
                StyledText { fontData: Tokens.regular13; color: Tokens.gray70; horizontalAlignment: Text.AlignHCenter; text: Design.localized("Popup_Logout") }
            }
            leftButtonLabel: Component {
                StyledText { Layout.fillWidth: true; horizontalAlignment: Text.AlignHCenter; fontData: Tokens.regular14; color: Tokens.gray50; text: Design.localized("Cancel") }
            }
            rightButtonLabel: Component {
                StyledText { Layout.fillWidth: true; horizontalAlignment: Text.AlignHCenter; fontData: Tokens.semiBold14; color: Tokens.primaryMain; text: Design.localized("OK") }
            }
        }
        HeaderOnePopup {
            record: ({backgroundColor: "white", horizontalPadding: 20, verticalPadding: 20, contentSpacing: 16,
                      cornerRadius: 10, titleColor: Tokens.gray70, titlePadding: 0, headerAlignment: Design.headerCenter,
                      shadow: root.softShadow})
            header: Component {
                Rectangle {
                    implicitWidth: 56; implicitHeight: 56; radius: 28; color: Tokens.primaryMain
                    AssetImage { anchors.centerIn: parent; width: 28; height: 28; source: "Check"; tint: "white" }
                }
            }
            content: Component {
                StyledText { topPadding: 24; fontData: Tokens.regular13; color: Tokens.gray70; horizontalAlignment: Text.AlignHCenter; text: Design.localized("Connect") }
            }
            buttonLabel: Component { OutlineBoxLabel { Layout.fillWidth: true; record: root.popupLabel(Design.localized("OK"), true) } }
        }
    }

    Row {
        visible: root.page === 7
        x: 10; y: 20
        spacing: 10

        Rectangle {
            width: 195; height: 380; color: "white"; clip: true
            StyledText { x: 12; y: 12; width: 170; fontData: Tokens.regular13; color: Tokens.gray70; text: Design.localized("Popup_Network_Error") }
            HeaderBottomSheet {
                isShow: true
                indexSelect: 1
                list: ["OpenVPN", "IKEv2", "WireGuard"]
                record: Presets.bottomSheet
                enable: Presets.bottomSheetItem
                select: Presets.bottomSheetItemSelected
                header: Component { Rectangle { implicitWidth: 34; implicitHeight: 3; radius: 2; color: Tokens.gray30 } }
                item: Component { BasicBottomSheetItem {} }
            }
        }

        Rectangle {
            width: 195; height: 380; color: "white"; clip: true
            BasicBottomSheet {
                isShow: true
                indexSelect: 0
                list: [Design.localized("Tab_Service"), Design.localized("Tab_Notice"), Design.localized("Tab_Setting")]
                record: ({dimmColor: Tokens.dim30, backgroundColor: "white", cornerRadius: 16, horizontalPadding: 12,
                          topPadding: 16, bottomPadding: 24})
                enable: ({textColor: Tokens.gray70, font: Tokens.regular14, backgroundColor: "white", cornerRaius: 8,
                          verticalPadding: 10, horizontalPadding: 10, icon: "Chevron_Right", iconColor: Tokens.gray40,
                          iconAlignment: Design.alignRight, iconSize: 14, spacing: 6})
                select: ({textColor: Tokens.primaryMain, font: Tokens.semiBold14, backgroundColor: Tokens.primaryBase,
                          cornerRaius: 8, verticalPadding: 10, horizontalPadding: 10, icon: "Check",
                          iconColor: Tokens.primaryMain, iconAlignment: Design.alignLeft, iconSize: 14, spacing: 6})
                item: Component { BasicBottomSheetItem {} }
            }
        }
    }

    Item {
        visible: root.page === 7
        x: 10; y: 420
        width: 400; height: 200

        Rectangle { anchors.fill: parent; color: "white" }

        ScrollUpScrollView {
            id: scroller
            anchors.fill: parent
            Repeater {
                model: 40
                StyledText {
                    required property int index
                    x: 12
                    fontData: Tokens.regular13
                    color: Tokens.gray70
                    text: (index + 1) + ". " + Design.localized("Tab_Notice")
                }
            }
            Component.onCompleted: scrollTo(400)
        }

        Rectangle {
            visible: scroller.isShowScrollUp
            anchors.right: parent.right; anchors.bottom: parent.bottom; anchors.margins: 12
            width: 36; height: 36; radius: 18; color: Tokens.primaryMain
            AssetImage { anchors.centerIn: parent; width: 18; height: 18; source: "Arrow_Up"; tint: "white" }
        }
    }

    Rectangle {
        visible: root.page === 8
        anchors.fill: parent
        color: "white"
    }

    Column {
        visible: root.page === 8
        x: 20; y: 20
        width: 380
        spacing: 14

        Rectangle {
            width: 380
            height: notice.height + 30
            radius: 10
            color: Tokens.gray10

            HTMLContentViewer {
                id: notice
                x: 15; y: 15
                width: 350
                font: Tokens.regular13
                color: Tokens.gray50
                htmlStr: "<p><b>" + Design.localized("Tab_Notice") + "</b></p>"
                         + "<p>" + Design.localized("Popup_Network_Error").replace("\n", "<br>") + "</p>"
                         + "<ul><li>OpenVPN</li><li>IKEv2</li></ul>"
                         + "<p><span style='color:#d33'>" + Design.localized("Popup_Disconnect").replace("\n", "<br>")
                         + "</span> <a href='https://example.invalid/help'>" + Design.localized("Homepage") + "</a></p>"
                         + "<p>" + "0123456789".repeat(8) + "</p>"
            }
        }

        Row {
            spacing: 16
            GifWebView { name: "Loading"; width: 27; height: 27 }
            GifWebView { name: "Loading"; width: 36; height: 36 }
            GifWebView { name: "Loading"; width: 45; height: 45 }
            GifWebView { name: "Loading"; width: 48; height: 48 }
            GifWebView { name: "Missing"; width: 48; height: 48 }
            ImageWebView { url: "http://example.invalid/refused.png"; width: 48; height: 48 }
        }
    }

    Column {
        visible: root.page === 9
        x: 20; y: 20
        width: 380
        spacing: 12

        Row {
            spacing: 16
            SquareCheckbox { record: Presets.saveIDChecked }
            SquareCheckbox { record: Presets.autoLoginUnchecked }
            SquareCheckbox { record: Presets.startupAutoRunChecked }
        }
        OutlineBoxLabel { record: Presets.loginButton }
        Row {
            spacing: 8
            OutlineBoxLabel { width: 120; record: Presets.connectButton }
            OutlineBoxLabel { width: 120; record: Presets.disconnectButton }
            OutlineBoxLabel { width: 124; record: Presets.connectButtonDisabled }
        }
        Row {
            spacing: 8
            OutlineBoxLabel { width: 120; record: Presets.saveButton }
            OutlineBoxLabel { width: 140; record: Presets.serviceApplyButton }
        }
        OutlineBoxLabel { width: 200; record: Presets.goToSystemButton }
        Row {
            spacing: 16
            OutlineCircleLabel { record: Presets.refreshButton }
            OutlineCircleLabel { record: Presets.vpnResetButton }
            FillBoxLabel { width: 110; record: Presets.findIDPWButton }
            FillBoxLabel { width: 80; record: Presets.signUpButton }
        }
        BoxDropdown { width: 150; text: Design.localized("Not_Use"); record: Presets.dropdownClosed }
        BoxDropdownList { width: 150; list: [Design.localized("Not_Use"), "1", "2"]; indexSelect: 1; record: Presets.dropdownList }
        Row {
            spacing: 10
            ImageLabel { record: Presets.menuServiceEnable }
            ImageLabel { record: Presets.menuNoticeDisable }
            ImageLabel { record: Presets.menuHomepageDisable }
            ImageLabel { record: Presets.menuSettingDisable }
            ImageLabel { record: Presets.menuLogoutDisable }
        }
        Row {
            spacing: 8
            DetailTitleText { width: 50; color: Tokens.gray50; text: Design.localized("Tab_Service") }
            DetailValueText { text: "SUB-DYNAMIC-0002" }
        }
    }
}
