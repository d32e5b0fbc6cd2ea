/*
 * Keeps the settings screen's choices in memory, writes them out on Save and runs the VPN reset.
 * Stored values come in through readStored, called by the constructor and again when the data
 * manager signals that it is free, and go out through saveSetting, which also hands the shortcuts
 * to the running app and ends in a popup. Shortcut choices are held as indexes into m_keyList and
 * become text only on their way to the store. m_storedRead and m_edited link the two directions:
 * the first blocks a Save before a read, the second shields the member's choices from a late one.
 * The reset works on the shared services alone, so it can outlast the screen model.
 */
#include "RAVIX/core/Settings/SettingViewModel.h"

#include <QCoreApplication>
#include <QVariant>

#include <algorithm>
#include <exception>

#include "Design/assets/Localization.h"
#include "RAVIX/core/Common/AppInfo.h"
#include "RAVIX/core/State/AppManager.h"
#include "RAVIX/core/Common/AppServices.h"
#include "RAVIX/core/Storage/CoreDataManager.h"
#include "RAVIX/core/Storage/KeyChainManager.h"
#include "RAVIX/core/Popup/PopupType.h"
#include "Utility/NotificationNames.h"
#include "Utility/Utility.h"
#include "api_client/APIManager.h"
#include "platform/desktop/NetworkSettings.h"
#include "platform/events/EventBus.h"
#include "vpn_control/VPNManager.h"

namespace ravix {

namespace {

// The keys a shortcut may use, after "Not_Use" at index 0.
constexpr const char* kKeys[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "Q", "W", "A", "S"};

// The event bus takes its payload as a QVariant, so a popup is wrapped here before it is posted.
QVariant popup(const PopupType& value)
{
    return QVariant::fromValue(value);
}

// A missing key and a key that keyEquivalent does not know both end as an empty string.
QString shortcutKey(const std::optional<std::string>& stored)
{
    return stored ? Utility::keyEquivalent(QString::fromStdString(*stored)).value_or(QString()) : QString();
}

} // namespace

SettingViewModel::SettingViewModel(QObject* parent)
    : SettingViewModel(AppServices::shared(), parent)
{
}

SettingViewModel::SettingViewModel(AppServices& services, QObject* parent)
    : ViewModel(services, parent)
{
    // The list must be complete before readStored runs, because indexOf searches it. With this
    // label at 0 the keys follow from 1, so "1" has index 1, "0" has index 10 and "S" has index
    // 14.
    m_keyList << Localization::localized(QStringLiteral("Not_Use"));
    for (const char* key : kKeys)
        m_keyList << QString::fromLatin1(key);
    m_storedRead = readStored();
    // This value comes from the desktop and not from the store, so it is read even while the store
    // is held.
    m_isCheckStartup = isLoginItemEnabled();
    // The first successful read is the last one: later signals find m_storedRead set and leave the
    // screen alone. Passing `this` as context ends the connection together with the model.
    connect(&dataManager, &CoreDataManager::freed, this, [this] {
        if (!m_storedRead)
            m_storedRead = readStored();
    });
}

bool SettingViewModel::readStored()
{
    if (dataManager.isWaiting())
        return false;
    const auto setting = dataManager.fetchSetting();
    // The setters below mark a field as edited whenever its value changes, so the bits are copied
    // first and put back at the end. If the member had changed only the connect key (2) and the
    // store turns auto-login on, m_edited becomes 3 for a moment and returns to 2.
    const unsigned edited = m_edited;
    if (!(edited & editedAutoLogin))
        setIsAutoLogin(setting && setting->autoLogin);
    if (!(edited & editedConnect))
        setIndexConnect(indexOf(setting ? setting->shortcutConnect : std::nullopt));
    if (!(edited & editedDisconnect))
        setIndexDisconnect(indexOf(setting ? setting->shortcutDisconnect : std::nullopt));
    if (!(edited & editedSaveID))
        setIsSaveID(setting && setting->saveID);
    m_edited = edited; // the store's values are not the member's choices
    return true;
}

int SettingViewModel::indexOf(const std::optional<std::string>& stored) const
{
    if (!stored)
        return 0;
    // A stored text that is not in the list, such as "Z", gives -1 and is shown as index 0, no
    // shortcut.
    const qsizetype index = m_keyList.indexOf(QString::fromStdString(*stored));
    return index < 0 ? 0 : static_cast<int>(index);
}

std::optional<QString> SettingViewModel::entry(int index) const
{
    // Index 0 is a label and not a key, so it gives no text. With 15 entries, 14 is the last valid
    // index and 15 gives nothing.
    if (index <= 0 || index >= m_keyList.size())
        return std::nullopt;
    return m_keyList.at(index);
}

QString SettingViewModel::versionText() const
{
    return appVersionText();
}

// ---- Save -------------------------------------------------------------------------------------------

std::optional<SettingViewModel::Shortcuts> SettingViewModel::saveShortcuts()
{
    Shortcuts chosen{entry(m_indexConnect), entry(m_indexDisconnect)};
    if (chosen.connect && chosen.disconnect && *chosen.connect == *chosen.disconnect)
        return std::nullopt;
    const auto toStd = [](const std::optional<QString>& text) -> std::optional<std::string> {
        return text ? std::optional<std::string>(text->toStdString()) : std::nullopt;
    };
    // Clearing a key of a member without stored settings has nothing to clear: no row is made for it.
    if (chosen.connect || dataManager.fetchSetting())
        chosen.stored = dataManager.setShortcutConnect(toStd(chosen.connect)) && chosen.stored;
    // The store is asked again because the connect write may have just created the settings. The
    // write stands to the left of `&&`, so it still runs after a failed connect write, and one
    // failure is enough to make `stored` false.
    if (chosen.disconnect || dataManager.fetchSetting())
        chosen.stored = dataManager.setShortcutDisconnect(toStd(chosen.disconnect)) && chosen.stored;
    return chosen;
}

void SettingViewModel::saveSetting()
{
    closeLists(); // an open list would stay over the result popup
    if (!m_storedRead) {
        // The screen does not show what the store keeps: its defaults are not written over it.
        manager.showPopup(PopupType::plain(PopupType::Kind::saveSettingFail));
        return;
    }
    const auto toStd = [](const std::optional<QString>& text) -> std::optional<std::string> {
        return text ? std::optional<std::string>(text->toStdString()) : std::nullopt;
    };
    const Setting chosen{m_isAutoLogin, m_isSaveID, toStd(entry(m_indexConnect)),
            toStd(entry(m_indexDisconnect))};
    // Two missing keys compare equal, so the first test is needed to keep "no shortcut" chosen
    // twice from counting as a clash.
    const bool sameKey = chosen.shortcutConnect && chosen.shortcutConnect == chosen.shortcutDisconnect;
    // The login item and the store are handled independently: a failure here does not stop the
    // write below, but it does decide the popup.
    const bool loginItemDone = toggleLoginItem();
    // One transaction: a store another process holds is waited for once, and nothing is half written.
    const bool stored = dataManager.saveSetting(chosen, !sameKey);
    // The running app takes the new keys only once they are stored. After a clash or a failed
    // write it keeps the shortcuts it had.
    if (stored && !sameKey) {
        manager.setConnectShortcut(shortcutKey(chosen.shortcutConnect));
        manager.setDisconnectShortcut(shortcutKey(chosen.shortcutDisconnect));
    }

    PopupType::Kind result = PopupType::Kind::saveSetting;
    if (!loginItemDone || !stored)
        result = PopupType::Kind::saveSettingFail;
    else if (sameKey)
        result = PopupType::Kind::shortcutFail;
    else if (!dataManager.isPersistent())
        result = PopupType::Kind::saveSettingMemory;
    // The screen keeps the member's choices, also after a failed write (a store that cannot be read would
    // show defaults, and the next Save would write them); the start-at-login box shows the desktop's entry.
    setIsCheckStartup(isLoginItemEnabled());
    manager.showPopup(PopupType::plain(result));
}

// ---- login item -------------------------------------------------------------------------------------

platform::LoginItem SettingViewModel::loginItem()
{
    // Without a bundle identifier the name would be the bare suffix, which is why both callers
    // below check for an identifier first.
    const BundleInfo& bundle = BundleInfo::main();
    const QString identifier = QString::fromStdString(bundle.identifier.value_or(std::string()));
    return platform::LoginItem(identifier + QString::fromLatin1(kLoginItemSuffix),
            QString::fromStdString(bundleDisplayName(bundle)), QCoreApplication::applicationFilePath());
}

bool SettingViewModel::isLoginItemEnabled() const
{
    if (!BundleInfo::main().identifier)
        return false;
    return loginItem().isEnabled();
}

bool SettingViewModel::toggleLoginItem()
{
    // Counts as a failure even when the box is off, so Save then ends in saveSettingFail.
    if (!BundleInfo::main().identifier)
        return false;
    try {
        platform::LoginItem item = loginItem();
        // Runs on every Save that gets this far, whether or not the box was changed.
        if (m_isCheckStartup)
            item.registerItem();
        else
            item.unregister();
        return true;
    } catch (const std::exception& error) {
        logger.debug(std::string("[SettingViewModel] Login item toggle error: ") + error.what());
        return false;
    }
}

// ---- shortcut lists ---------------------------------------------------------------------------------

void SettingViewModel::toggleConnectList()
{
    setIsShowConnectList(!m_isShowConnectList);
    setIsShowDisconnectList(false);
}

void SettingViewModel::toggleDisconnectList()
{
    setIsShowConnectList(false);
    setIsShowDisconnectList(!m_isShowDisconnectList);
}

void SettingViewModel::closeLists()
{
    setIsShowConnectList(false);
    setIsShowDisconnectList(false);
}

void SettingViewModel::selectConnect(int index)
{
    setIndexConnect(index);
    // Needed although setIndexConnect closes the list too: that setter returns early when the row
    // already chosen is picked again, and the list would stay open.
    setIsShowConnectList(false);
}

void SettingViewModel::selectDisconnect(int index)
{
    setIndexDisconnect(index);
    setIsShowDisconnectList(false);
}

qreal SettingViewModel::listHeight(const QRectF& dropdown)
{
    // A drop-down bottom at 300 leaves 258, cut to 152; one at 150 gives 108; one at 100 leaves
    // 58, raised to 80.
    return std::clamp(dropdown.bottom() - kListGap, kListMinHeight, kListHeight);
}

QPointF SettingViewModel::listPosition(const QRectF& dropdown, const QSizeF& list, const QSizeF& area)
{
    const qreal x = dropdown.left();
    // The top edge is worked out from the bottom up: a drop-down bottom at 300 and a list 152 high
    // give 300 - 42 - 152 = 106.
    const qreal y = dropdown.bottom() - kListGap - list.height();
    // The inner max keeps the upper bound from falling below 0, since std::clamp requires ordered
    // bounds. A list larger than the area starts at 0, and so does one whose drop-down frame is
    // still empty, where y would be negative.
    return {std::clamp(x, 0.0, std::max(0.0, area.width() - list.width())),
            std::clamp(y, 0.0, std::max(0.0, area.height() - list.height()))};
}

// ---- VPN reset --------------------------------------------------------------------------------------

void SettingViewModel::askReset()
{
    closeLists(); // an open list would stay over the question
    // The callback captures the services and not `this`, because the answer may come after the
    // screen model is gone.
    AppServices& services = this->services;
    manager.showPopup(PopupType::reset([&services](bool confirmed) {
        if (confirmed)
            resetVPN(services); // runs to its end on its own
    }));
}

QCoro::Task<> SettingViewModel::resetVPN(AppServices& services)
{
    platform::EventBus& bus = services.bus;
    VPNManager& vpn = services.vpnManager;
    const platform::Logger logger("RAVIX", "ViewModel");
    const QString pushPopup = QString::fromLatin1(NotificationName::pushPopup);

    bus.post(pushPopup, popup(PopupType::plain(PopupType::Kind::resetting)));
    // Copied before the reset, so the ID is still at hand afterwards whatever becomes of
    // vpn.current.
    const std::optional<std::string> subID = vpn.current ? vpn.current->subID : std::nullopt;
    bool failed = false;
    try {
        co_await vpn.resetAll();
        (void)services.keychainManager.getToken(); // adopts a token the provider may have renewed
        if (vpn.isNeedTerminated && subID) {
            co_await services.apiManager.requestTerminated(*subID, APIVersion::v2);
            // Cleared only after the backend call has returned; if that call throws, the flag
            // stays set.
            vpn.isNeedTerminated = false;
        }
    } catch (const std::exception& error) {
        // Reached also when the profiles were removed but the backend call failed, so resetFail
        // does not prove that the tunnels are still there.
        failed = true;
        logger.debug(std::string("[SettingViewModel] reset: ") + error.what());
    }
    if (failed) {
        bus.post(pushPopup, popup(PopupType::resetFail([] { openSystemSettings(); })));
    } else {
        // VPNListViewModel listens for this and reloads its list two seconds later.
        bus.post(QString::fromLatin1(NotificationName::listRefresh));
        bus.post(pushPopup, popup(PopupType::plain(PopupType::Kind::resetComplete)));
    }
    vpn.uninstallSystemExtension();
}

bool SettingViewModel::openSystemSettings()
{
    return platform::NetworkSettings::open();
}

// ---- setters: emit only on change -------------------------------------------------------------------

void SettingViewModel::setIsAutoLogin(bool value)
{
    // An unchanged value sets no edit bit, so a late readStored may still replace it. Switching on
    // and off again does leave the bit set, and the member's choice then wins over the stored one.
    if (m_isAutoLogin == value)
        return;
    m_isAutoLogin = value;
    m_edited |= editedAutoLogin;
    emit isAutoLoginChanged();
}

void SettingViewModel::setConnectDropdownRect(const QRectF& value)
{
    if (m_connectDropdownRect == value)
        return;
    m_connectDropdownRect = value;
    emit connectDropdownRectChanged();
}

void SettingViewModel::setDisconnectDropdownRect(const QRectF& value)
{
    if (m_disconnectDropdownRect == value)
        return;
    m_disconnectDropdownRect = value;
    emit disconnectDropdownRectChanged();
}

void SettingViewModel::setIsShowConnectList(bool value)
{
    if (m_isShowConnectList == value)
        return;
    m_isShowConnectList = value;
    emit isShowConnectListChanged();
}

void SettingViewModel::setIndexConnect(int value)
{
    if (m_indexConnect == value)
        return;
    m_indexConnect = value;
    m_edited |= editedConnect;
    emit indexConnectChanged();
    // This also happens when readStored brings in a different key, so a list open at that moment
    // closes.
    setIsShowConnectList(false);
}

void SettingViewModel::setIsShowDisconnectList(bool value)
{
    if (m_isShowDisconnectList == value)
        return;
    m_isShowDisconnectList = value;
    emit isShowDisconnectListChanged();
}

void SettingViewModel::setIndexDisconnect(int value)
{
    if (m_indexDisconnect == value)
        return;
    m_indexDisconnect = value;
    m_edited |= editedDisconnect;
    emit indexDisconnectChanged();
    setIsShowDisconnectList(false);
}

void SettingViewModel::setIsSaveID(bool value)
{
    if (m_isSaveID == value)
        return;
    m_isSaveID = value;
    m_edited |= editedSaveID;
    emit isSaveIDChanged();
}

void SettingViewModel::setIsCheckStartup(bool value)
{
    // There is no edit bit here, because readStored does not touch this field.
    if (m_isCheckStartup == value)
        return;
    m_isCheckStartup = value;
    emit isCheckStartupChanged();
}

} // namespace ravix
