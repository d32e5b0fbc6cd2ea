#!/usr/bin/env python3
"""Writes the string tables Localizable/ko.json and Localizable/en.json from the table below (key, Korean,
English). Run it after changing the table; its output is committed."""
import json
import os

TEXTS = [
    # popups: messages
    ("Popup_Connect", "VPN에 연결하는 중입니다.\n잠시만 기다려 주세요.", "Connecting to the VPN.\nPlease wait a moment."),
    # Shown while the member's own Disconnect (or switch) runs and while a lost tunnel is cleaned up.
    ("Popup_Disconnect", "VPN 연결을 해제하는 중입니다.\n잠시만 기다려 주세요.", "Disconnecting from the VPN.\nPlease wait a moment."),
    ("Popup_Fail_Connect", "VPN에 연결하지 못했습니다.\n잠시 후 다시 시도해 주세요.", "Could not connect to the VPN.\nPlease try again in a moment."),
    ("Popup_End_Connect", "VPN 연결을 종료할까요?", "End the VPN connection?"),
    ("Popup_Fail_Reconnect", "VPN에 다시 연결하지 못했습니다.\n네트워크 상태를 확인해 주세요.", "Could not reconnect to the VPN.\nPlease check your network."),
    ("Popup_Duplicate_Connect", "서비스가 연결되어 있습니다.\n연결을 끊고 이 서비스에 연결할까요?", "is connected.\nDisconnect it and connect this service?"),  # follows "<ID> "
    ("Popup_VPN_Reset", "VPN 설정을 초기화할까요?\n연결 중인 VPN은 종료됩니다.", "Reset the VPN configuration?\nAny running VPN will be disconnected."),
    ("Popup_VPN_Reset_Complete", "VPN 설정을 초기화했습니다.", "The VPN configuration was reset."),
    ("Popup_VPN_Resetting", "VPN 설정을 초기화하는 중입니다.\n잠시만 기다려 주세요.", "Resetting the VPN configuration.\nPlease wait a moment."),
    ("Popup_Reset_Fail", "VPN 설정을 초기화하지 못했습니다.\nRAVIX VPN 서비스가 실행 중이고\n인터넷에 연결되어 있는지\n확인한 뒤 다시 시도해 주세요.", "Could not reset the VPN.\nMake sure the RAVIX VPN\nservice runs and you are\nonline, then try again."),
    ("Popup_Logout", "로그아웃할까요?", "Log out?"),
    ("Popup_Network_Error", "네트워크 오류가 발생했습니다.\n연결 상태를 확인한 뒤 다시 시도해 주세요.", "A network error occurred.\nCheck your connection and try again."),
    ("Popup_Payment_Cancel", "결제가 취소된 서비스입니다.", "The payment for this service was cancelled."),
    ("Popup_Payment_Pending", "결제가 확인되지 않은 서비스입니다.\n결제 완료 후 이용해 주세요.", "The payment for this service is not confirmed yet.\nPlease use it once the payment is complete."),
    ("Popup_Service_Limit", "이용할 수 있는 서비스 수를 초과했습니다.", "You have reached the number of services you can use."),
    ("Popup_Not_Exist_User_Info", "일치하는 회원 정보가 없습니다.", "No matching member was found."),
    ("Popup_Update", "새 버전이 있습니다.\n업데이트 후 이용해 주세요.", "A new version is available.\nPlease update to continue."),
    ("Popup_Save_Setting", "설정을 저장했습니다.", "Your settings were saved."),
    ("Popup_Shortcut_Fail", "연결과 해제에 같은 단축키를 쓸 수 없습니다.", "Connect and disconnect cannot use the same shortcut."),
    ("Popup_Sysex_Enable", "VPN에 연결하려면 이 계정이\nRAVIX VPN 서비스를 쓸 수\n있어야 합니다.", "To connect, this account must\nbe allowed to use the\nRAVIX VPN service."),
    ("Popup_Save_Setting_Fail", "일부 설정을 저장하지 못했습니다.\n화면에는 고른 설정이 그대로\n있습니다. 다시 시도해 주세요.", "Some settings could not be saved.\nThe screen keeps your choices;\nplease try again."),
    # popups: buttons and titles
    ("Cancel", "취소", "Cancel"),
    ("OK", "확인", "OK"),
    ("Disconnect", "연결 해제", "Disconnect"),
    ("Duplicate_Connect", "중복 연결", "Already connected"),
    ("VPN_Reset", "VPN 초기화", "Reset VPN"),
    ("Logout", "로그아웃", "Log out"),
    ("Update_Info", "업데이트 안내", "Update"),
    ("Network_Error", "네트워크 오류", "Network error"),
    ("Payment_Cancel", "결제 취소", "Payment cancelled"),
    ("Payment_Pending", "결제 대기", "Payment pending"),
    ("Find_ID_PW", "아이디/비밀번호 찾기", "Find ID or password"),
    ("Save_Complete", "저장 완료", "Saved"),
    ("Shortcut_Setting", "단축키 설정", "Shortcut settings"),
    ("Setting_Member_Name", "%1 님", "%1"),  # the member's ID atop the settings
    # popup guide words
    ("System", "터미널", "Terminal"),
    ("Network", "ravix-netd 실행", "Run ravix-netd"),
    ("VPN", "재시도", "Retry"),
    ("Normal", "ravix 그룹 가입", "Join the ravix group"),
    ("Login_Extension", "다시 로그인", "Log in again"),
    ("Network_Extension", "ravix-netd 실행", "Run ravix-netd"),  # also launchSysex's title key, never shown
    # side menu, tabs and title bars
    ("Tab_Service", "서비스", "Services"),
    ("Tab_Notice", "공지사항", "Notices"),
    ("Tab_Setting", "설정", "Settings"),
    ("Homepage", "홈페이지", "Homepage"),
    ("Announcement", "공지사항", "Notices"),
    ("Setting", "설정", "Settings"),
    ("Announcement_Empty", "등록된 공지사항이 없습니다.", "There are no notices."),
    ("Refresh", "새로고침", "Refresh"),
    # login
    ("Input_ID", "아이디를 입력해 주세요", "Enter your ID"),
    ("Input_Password", "비밀번호를 입력해 주세요", "Enter your password"),
    ("Save_ID", "아이디 저장", "Save ID"),
    ("Auto_Login", "자동 로그인", "Log in automatically"),
    ("Login", "로그인", "Log in"),
    ("Find_ID/PW", "아이디/비밀번호 찾기", "Find ID/password"),
    ("Sign_Up", "회원가입", "Sign up"),
    ("ID/Password_Do_Not_Match", "아이디 또는 비밀번호가 일치하지 않습니다.", "The ID or password is incorrect."),
    ("Network_Error_Description", "네트워크 연결을 확인해 주세요.", "Please check your network connection."),
    # settings
    ("Startup_Auto_Run", "시스템 시작 시 자동 실행", "Start when I log in"),
    ("Shortcut_Connect", "연결 단축키", "Connect"),
    ("Shortcut_Disconnect", "해제 단축키", "Disconnect"),
    # under each shortcut's label in the settings: where it acts
    ("Shortcut_Connect_Where", "서비스 화면에서", "on a service"),
    ("Shortcut_Disconnect_Where", "모든 화면에서", "anywhere"),
    # under a service's Connect while a connect shortcut is set: "Alt+1", the service, the protocol
    ("Shortcut_Connect_Hint", "%1: %2 서비스를 %3 방식으로 연결", "%1 connects %2 over %3"),
    ("option", "Alt", "Alt"),
    ("+", "+", "+"),
    ("Not_Use", "사용 안 함", "None"),
    ("Save", "저장", "Save"),
    ("Go_To_System", "시스템 설정으로 이동", "Open system settings"),
    # services
    ("ID", "아이디", "ID"),
    ("Product", "상품", "Product"),
    ("Connect_Status", "연결 상태", "Status"),
    ("IP", "IP", "IP"),
    ("Connect_Time", "연결 시간", "Uptime"),
    ("End_Date", "만료일", "Ends on"),
    ("Remain_Period", "남은 기간", "Remaining"),
    ("Static_VPN", "고정 IP VPN", "Static IP VPN"),
    ("Dynamic_VPN", "유동 IP VPN", "Dynamic IP VPN"),
    ("No_Service", "이용 중인 서비스가 없습니다.", "You have no services."),
    ("Recurring_Payment", "정기 결제", "Recurring payment"),
    ("VPN_Disconnect", "연결 안 됨", "Disconnected"),
    ("VPN_Connecting", "연결 중", "Connecting"),
    ("VPN_Connected", "연결됨", "Connected"),
    # Not connected, and the member's traffic blocked (an on-demand OpenVPN tunnel that is not up).
    ("VPN_Blocked", "차단됨", "Blocked"),
    ("Service_Apply", "서비스 신청", "Get a service"),
    ("Connect", "연결", "Connect"),
    ("-", "-", "-"),
    # menu-bar menu
    ("Open", "열기", "Open"),
    ("Exit", "종료", "Quit"),
    # how an update check ended
    ("Popup_Update_Opened", "업데이트 파일을 확인했습니다.\n열린 설치 프로그램에서\n설치를 마쳐 주세요.", "The update was checked.\nFinish installing it in the\ninstaller that opened."),
    ("Popup_Update_Open_Failed", "업데이트 파일을 확인했지만\n열 프로그램이 없습니다.\n아래 파일을 직접 설치해 주세요.", "The update was checked, but\nno program opened it.\nPlease install this file yourself:"),
    ("Popup_Update_None", "지금 받을 수 있는 업데이트가\n없습니다. 잠시 후 다시\n시도해 주세요.", "No update can be downloaded\nright now. Please try again\nlater."),
    ("Popup_Update_Failed", "업데이트를 받지 못했습니다.\n네트워크 연결을 확인한 뒤\n다시 시도해 주세요.", "The update could not be\ndownloaded. Check your\nconnection and try again."),
    ("Popup_Update_Refused", "업데이트 파일을 확인할 수 없어\n설치하지 않았습니다.", "The update could not be\nverified, so it was not installed."),
    # the application under failure
    ("Notice_Cut", "공지가 너무 길거나 복잡하여 앞부분만 표시했습니다.", "This notice is too long or too complex to show in full; only its beginning is shown."),
    ("Notice_Image_Left_Out", "공지의 이미지 일부가 너무 크거나 지원하지 않는 형식이어서 표시하지 않았습니다.", "Some images of this notice were left out: they are too large or of a format that is not shown."),
    ("Popup_Save_Setting_Memory", "설정 저장소를 쓸 수 없어\n설정은 RAVIX를 종료할 때까지만\n유지됩니다.", "The settings store cannot be\nused: your settings last only\nuntil RAVIX quits."),
    ("Popup_Keychain_Save_Fail", "로그인 정보를 키링에 저장하지\n못했습니다. 다음에 실행할 때\n다시 로그인해 주세요.", "Your login could not be stored\nin the keyring: please log in\nagain at the next start."),
    ("Keyring_Waiting", "키링이 잠겨 있거나 응답하지 않습니다. 잠금을 풀면 자동으로 로그인합니다.", "The keyring is locked or not answering. Unlock it to log in automatically."),
    ("Keyring_Failed", "키링을 읽지 못했습니다. 아이디와 비밀번호로 로그인해 주세요.", "The keyring could not be read. Please log in with your ID and password."),
    ("Keyring_Retry", "다시 시도", "Try again"),
    ("Popup_Refused_Profile", "서버가 보낸 VPN 프로필이 안전하지\n않아 연결하지 않았습니다.\n고객센터에 문의해 주세요.", "The VPN profile from the server\nwas refused as unsafe, so no\nconnection was made. Please\ncontact customer support."),
    ("Popup_VPN_Server_Busy", "지금 VPN 서버가 혼잡해\n연결하지 못했습니다.\n잠시 후 다시 시도해 주세요.", "The VPN server is busy right now,\nso no connection was made.\nPlease try again later."),
    ("Popup_Certificate_Error", "서버의 보안 인증서를 확인할 수\n없어 연결을 중단했습니다.\n잠시 후 다시 시도해 주세요.", "The server's security certificate\ncould not be verified, so the\nconnection was stopped.\nPlease try again later."),
    ("Certificate_Error_Description", "서버의 보안 인증서를 확인할 수 없습니다.", "The server's certificate could not be verified."),
    ("Popup_Update_Unavailable", "이 RAVIX는 스스로 업데이트할 수\n없습니다. 시스템의 패키지\n관리자로 업데이트해 주세요.", "This RAVIX cannot update itself.\nPlease update it with your\nsystem's package manager."),
]


def main():
    keys = [key for key, _, _ in TEXTS]
    assert len(keys) == len(set(keys)), "duplicate key"
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Resources", "Localizable")
    os.makedirs(folder, exist_ok=True)
    for language, column in (("ko", 1), ("en", 2)):
        with open(os.path.join(folder, language + ".json"), "w", encoding="utf-8") as f:
            json.dump({row[0]: row[column] for row in TEXTS}, f, ensure_ascii=False, indent=2)
            f.write("\n")


if __name__ == "__main__":
    main()
