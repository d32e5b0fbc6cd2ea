/*
 * Names the colours and images of the asset catalogue as compile-time constants, so that code
 * refers to an identifier instead of a string. A constant holds only the name; the catalogue is
 * asked when color(), image() or url() is called, so a wrong name compiles and shows up on first
 * use. The two arrays at the end list the same constants for code that walks through the whole
 * set.
 */
#pragma once

#include <QColor>
#include <QString>
#include <QUrl>

#include <array>

namespace ravix {

// Where the asset catalogue is: the folder beside the running program that holds Colors.json and
// Images/ (the resource root's "Assets"), found once.
class RAVIXResources
{
public:
    // The reference is to a static string and stays valid until the process ends, so callers may
    // keep it.
    static const QString& bundle();
};

// A named colour of the catalogue.
class RAVIXColors final
{
public:
    // Being constexpr, it lets the constants below exist before any dynamic initialisation runs,
    // so other static objects can use them. It is explicit so that a plain string does not turn
    // into a colour by accident.
    constexpr explicit RAVIXColors(const char* name)
        : m_name(name)
    {
    }

    // Builds a new string on each call. The name is read as Latin-1, so a name with characters
    // outside that set would not match its catalogue entry.
    QString name() const { return QString::fromLatin1(m_name); }
    // Stops the process with "Unable to load color asset named <name>." when the catalogue has none.
    QColor color() const;

private:
    // Not owned and not copied: it must point to text that lives as long as the object, as the
    // string literals below do.
    const char* m_name;
};

// A named image of the catalogue.
struct RAVIXImages
{
    // Public and without a constructor, so the struct stays an aggregate and `{"Check"}` sets it
    // directly. The same lifetime rule holds as for the colour's name.
    const char* name;

    // This is the key that both image() and url() look up; it is a catalogue name, not a file name
    // or path.
    QString assetName() const { return QString::fromLatin1(name); }
    // The image file; stops the process with "Unable to load image asset named <name>." when there is none.
    QString image() const;
    // The file's address, without a check (empty when there is none).
    QUrl url() const;
};

// One constant per asset of the catalogue, in catalogue order.
namespace RAVIXAsset {

// The string is the lookup key and the identifier is free: primaryBase.color() asks the catalogue
// for "Primary_Base". Renaming a constant is harmless to the lookup, while changing its string
// needs the same change in the catalogue.
inline constexpr RAVIXColors primaryBase{"Primary_Base"};
inline constexpr RAVIXColors primaryDark{"Primary_Dark"};
inline constexpr RAVIXColors primaryLight{"Primary_Light"};
inline constexpr RAVIXColors primaryMain{"Primary_Main"};
inline constexpr RAVIXColors secondaryBase{"Secondary_Base"};
inline constexpr RAVIXColors secondaryDark{"Secondary_Dark"};
inline constexpr RAVIXColors secondaryLight{"Secondary_Light"};
inline constexpr RAVIXColors secondaryMain{"Secondary_Main"};
inline constexpr RAVIXColors tertiaryBase{"Tertiary_Base"};
inline constexpr RAVIXColors tertiaryDark{"Tertiary_Dark"};
inline constexpr RAVIXColors tertiaryLight{"Tertiary_Light"};
inline constexpr RAVIXColors tertiaryMain{"Tertiary_Main"};
// Steps of ten from 10 to 90, nine in all.
inline constexpr RAVIXColors dim10{"Dim_10"};
inline constexpr RAVIXColors dim20{"Dim_20"};
inline constexpr RAVIXColors dim30{"Dim_30"};
inline constexpr RAVIXColors dim40{"Dim_40"};
inline constexpr RAVIXColors dim50{"Dim_50"};
inline constexpr RAVIXColors dim60{"Dim_60"};
inline constexpr RAVIXColors dim70{"Dim_70"};
inline constexpr RAVIXColors dim80{"Dim_80"};
inline constexpr RAVIXColors dim90{"Dim_90"};
// Steps of five from 05 to 95, nineteen in all. The first keeps its leading zero in the key,
// "Gray_05".
inline constexpr RAVIXColors gray05{"Gray_05"};
inline constexpr RAVIXColors gray10{"Gray_10"};
inline constexpr RAVIXColors gray15{"Gray_15"};
inline constexpr RAVIXColors gray20{"Gray_20"};
inline constexpr RAVIXColors gray25{"Gray_25"};
inline constexpr RAVIXColors gray30{"Gray_30"};
inline constexpr RAVIXColors gray35{"Gray_35"};
inline constexpr RAVIXColors gray40{"Gray_40"};
inline constexpr RAVIXColors gray45{"Gray_45"};
inline constexpr RAVIXColors gray50{"Gray_50"};
inline constexpr RAVIXColors gray55{"Gray_55"};
inline constexpr RAVIXColors gray60{"Gray_60"};
inline constexpr RAVIXColors gray65{"Gray_65"};
inline constexpr RAVIXColors gray70{"Gray_70"};
inline constexpr RAVIXColors gray75{"Gray_75"};
inline constexpr RAVIXColors gray80{"Gray_80"};
inline constexpr RAVIXColors gray85{"Gray_85"};
inline constexpr RAVIXColors gray90{"Gray_90"};
inline constexpr RAVIXColors gray95{"Gray_95"};
inline constexpr RAVIXColors error{"Error"};
inline constexpr RAVIXColors shadow{"Shadow"};

// Images have a type of their own, so an image constant cannot be passed where a colour is
// expected.
inline constexpr RAVIXImages arrowLeft{"Arrow_Left"};
inline constexpr RAVIXImages arrowRight{"Arrow_Right"};
inline constexpr RAVIXImages arrowUp{"Arrow_Up"};
inline constexpr RAVIXImages check{"Check"};
inline constexpr RAVIXImages checkCircle{"Check_Circle"};
inline constexpr RAVIXImages chevronDown{"Chevron_Down"};
inline constexpr RAVIXImages chevronRight{"Chevron_Right"};
inline constexpr RAVIXImages chevronUp{"Chevron_Up"};
inline constexpr RAVIXImages clock{"Clock"};
inline constexpr RAVIXImages close{"Close"};
inline constexpr RAVIXImages eyeDisable{"Eye_Disable"};
inline constexpr RAVIXImages eyeEnable{"Eye_Enable"};
inline constexpr RAVIXImages hamburger{"Hamburger"};
inline constexpr RAVIXImages info{"Info"};
inline constexpr RAVIXImages link{"Link"};
inline constexpr RAVIXImages listItem{"List_Item"};
// The menu images come in pairs, and the two keys of a pair differ only in the ending Disable or
// Enable.
inline constexpr RAVIXImages menuHomepageDisable{"Menu_Homepage_Disable"};
inline constexpr RAVIXImages menuHomepageEnable{"Menu_Homepage_Enable"};
inline constexpr RAVIXImages menuLogoutDisable{"Menu_Logout_Disable"};
inline constexpr RAVIXImages menuLogoutEnable{"Menu_Logout_Enable"};
inline constexpr RAVIXImages menuNoticeDisable{"Menu_Notice_Disable"};
inline constexpr RAVIXImages menuNoticeEnable{"Menu_Notice_Enable"};
inline constexpr RAVIXImages menuServiceDisable{"Menu_Service_Disable"};
inline constexpr RAVIXImages menuServiceEnable{"Menu_Service_Enable"};
inline constexpr RAVIXImages menuSettingDisable{"Menu_Setting_Disable"};
inline constexpr RAVIXImages menuSettingEnable{"Menu_Setting_Enable"};
// The key is in capitals, unlike the other image names.
inline constexpr RAVIXImages ok{"OK"};
inline constexpr RAVIXImages receipt{"Receipt"};
inline constexpr RAVIXImages refresh{"Refresh"};
inline constexpr RAVIXImages triangleDown{"Triangle_Down"};
inline constexpr RAVIXImages triangleRight{"Triangle_Right"};
inline constexpr RAVIXImages loading{"Loading"};
inline constexpr RAVIXImages newBadge{"New"}; // "new" is a keyword
inline constexpr RAVIXImages radioDisable{"Radio_Disable"};
inline constexpr RAVIXImages radioEnable{"Radio_Enable"};
inline constexpr RAVIXImages radioSelected{"Radio_Selected"};
inline constexpr RAVIXImages success{"Success"};
inline constexpr RAVIXImages vpnDynamic{"VPN_Dynamic"};
inline constexpr RAVIXImages vpnStatic{"VPN_Static"};
inline constexpr RAVIXImages appFullIcon{"App_Full_Icon"};
inline constexpr RAVIXImages appFullLogo{"App_Full_Logo"};
inline constexpr RAVIXImages appIcon{"App_Icon"};
inline constexpr RAVIXImages appLogo{"App_Logo"};

// A new colour must be added here too, and the size raised. The count is 12 brand colours, 9 dims,
// 19 grays, error and shadow: 42. RAVIXColors has no default constructor, so a list that is too
// short does not compile.
inline constexpr std::array<RAVIXColors, 42> allColors{primaryBase, primaryDark, primaryLight, primaryMain,
        secondaryBase, secondaryDark, secondaryLight, secondaryMain, tertiaryBase, tertiaryDark,
        tertiaryLight, tertiaryMain, dim10, dim20, dim30, dim40, dim50, dim60, dim70, dim80, dim90, gray05,
        gray10, gray15, gray20, gray25, gray30, gray35, gray40, gray45, gray50, gray55, gray60, gray65,
        gray70, gray75, gray80, gray85, gray90, gray95, error, shadow};
// The same upkeep holds for images, but here a short list does compile: RAVIXImages is an
// aggregate, and each missing entry would get a null name. Raise the size only together with the
// list.
inline constexpr std::array<RAVIXImages, 43> allImages{arrowLeft, arrowRight, arrowUp, check, checkCircle,
        chevronDown, chevronRight, chevronUp, clock, close, eyeDisable, eyeEnable, hamburger, info, link,
        listItem, menuHomepageDisable, menuHomepageEnable, menuLogoutDisable, menuLogoutEnable,
        menuNoticeDisable, menuNoticeEnable, menuServiceDisable, menuServiceEnable, menuSettingDisable,
        menuSettingEnable, ok, receipt, refresh, triangleDown, triangleRight, loading, newBadge, radioDisable,
        radioEnable, radioSelected, success, vpnDynamic, vpnStatic, appFullIcon, appFullLogo, appIcon,
        appLogo};

} // namespace RAVIXAsset

} // namespace ravix
