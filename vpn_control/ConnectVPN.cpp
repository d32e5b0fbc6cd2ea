/*
 * Runs connection attempts as coroutines on a core object that is shared with them and can outlive
 * its QObject front. A start cancels the latest attempt and queues behind it; the loop then runs
 * one step per state until the step record is done, an error ends it or the attempt is cancelled.
 * Errors pass through one decision function, which leads to a report task, a permission path or a
 * plain end of the loop. The step record is shared by successive attempts, so they must not
 * overlap; a count of running tasks per attempt ensures this.
 */
#include "vpn_control/ConnectVPN.h"

#include <QVariant>

#include <QCoro/QCoroSignal>

#include "api_client/APIManager.h"
#include "platform/async/CancelledError.h"
#include "platform/events/EventBus.h"
#include "shared/DeviceIdentifier.h"
#include "vpn_control/ConnectVPNCore.h"
#include "vpn_control/VPNConnectError.h"
#include "vpn_control/VPNManager.h"
#include "vpn_control/VPNNotifications.h"

namespace ravix {

namespace {

constexpr char kStopLog[] = "🛑 STOP 🛑";

} // namespace

// ---- ConnectVPN ----

ConnectVPN::ConnectVPN(VPNManager& vpnManager, APIManager& apiManager, DeviceIdentifierSource macAddress,
        platform::EventBus* bus, QObject* parent)
    : QObject(parent)
{
    platform::EventBus& events = bus ? *bus : platform::EventBus::shared();
    // An empty std::function tests as false, so callers that pass no source get the real device
    // identifier.
    m_core = std::make_shared<ConnectVPNCore>(vpnManager, apiManager,
            macAddress ? std::move(macAddress) : DeviceIdentifierSource([] { return ravix::macAddress(); }),
            events, *this);
    // Every living ConnectVPN hears every cancel; the subscription ends with this object.
    events.subscribe(
            VPNNotification::connectVPNCancel, this,
            [core = std::weak_ptr<ConnectVPNCore>(m_core)](const platform::EventBus::Event&) {
                // The subscription holds the core weakly, so it does not prolong the core's life
                // by itself.
                if (const auto self = core.lock()) {
                    self->log(kStopLog);
                    self->cancelTask();
                }
            },
            platform::EventBus::Delivery::Immediate);
}

ConnectVPN::ConnectVPN(QObject* parent)
    : ConnectVPN(VPNManager::shared(), APIManager::shared(), {}, nullptr, parent)
{
}

ConnectVPN::~ConnectVPN()
{
    // A running attempt keeps the core alive after this object is gone; without the detach,
    // ended() would emit through a dangling owner pointer.
    m_core->detach();
}

void ConnectVPN::start(VPNType type, std::string subID, ServiceModel serviceData,
        std::optional<QByteArray> cryptionKey)
{
    m_core->start(type, std::move(subID), std::move(serviceData), std::move(cryptionKey));
}

void ConnectVPN::cancelTask()
{
    m_core->cancelTask();
}

void ConnectVPN::postStatus(ConnectVPNStatus status, const QVariantMap& userInfo)
{
    m_core->postStatus(status, userInfo);
}

void ConnectVPN::postComplete(bool success, const QString& publicIP)
{
    m_core->postComplete(success, publicIP);
}

void ConnectVPN::log(std::string_view text)
{
    m_core->log(text);
}

const VPNStartStep& ConnectVPN::step() const
{
    return m_core->step();
}

bool ConnectVPN::isRunning() const
{
    return m_core->isRunning();
}

// ---- ConnectVPNCore: start, loop and error handling ----

ConnectVPNCore::ConnectVPNCore(VPNManager& vpnManager, APIManager& apiManager,
        ConnectVPN::DeviceIdentifierSource macAddress, platform::EventBus& bus, ConnectVPN& owner)
    : m_vpnManager(vpnManager)
    , m_apiManager(apiManager)
    , m_macAddress(std::move(macAddress))
    , m_bus(bus)
    , m_owner(&owner)
{
}

void ConnectVPNCore::start(VPNType type, std::string subID, ServiceModel serviceData,
        std::optional<QByteArray> cryptionKey)
{
    auto attempt = std::make_shared<ConnectVPNAttempt>();
    attempt->id = m_nextId++;
    attempt->type = type;
    attempt->subID = std::move(subID);
    attempt->service = std::move(serviceData);
    attempt->cryptionKey = std::move(cryptionKey);

    // The new attempt becomes the latest before the old one is cancelled, so when the old one
    // ends, ended() no longer takes it for the latest and the owner stays quiet about it.
    Attempt previous = std::exchange(m_latest, attempt);
    if (previous)
        previous->cancellation.cancel();
    m_hasStarted = true;
    // Counted before the coroutine starts, so that isRunning() and a following start() see this
    // attempt even while it is still waiting for the previous one.
    began(attempt);
    runAttempt(attempt, previous); // nobody awaits it; it catches everything itself
}

void ConnectVPNCore::cancelTask()
{
    // Cancelling the latest is enough: start() has already cancelled each attempt it replaced.
    if (m_latest)
        m_latest->cancellation.cancel();
}

void ConnectVPNCore::began(const Attempt& attempt)
{
    ++attempt->running;
}

// The count covers the loop and its report tasks. With one report under way it is 2; when the loop
// ends first it drops to 1 and nothing is announced, and only the end of the report brings it to 0
// and wakes the waiting attempt.
void ConnectVPNCore::ended(const Attempt& attempt)
{
    if (--attempt->running > 0)
        return;
    emit m_signals->attemptEnded(attempt->id);
    if (attempt == m_latest && m_owner)
        emit m_owner->attemptEnded();
}

// Waits for the previous attempt, then runs this one. The signal fires for whichever attempt ends,
// so the wait checks the previous one's count again after each wake-up. Three quick starts form a
// chain: the third waits for the second, which waits for the first.
QCoro::Task<> ConnectVPNCore::runAttempt(Attempt attempt, Attempt previous)
{
    const auto keep = shared_from_this();
    // The cancelled attempt may still be inside a backend request or its clean-up: let it end first.
    while (previous && previous->running > 0)
        co_await qCoro(m_signals.get(), &ConnectVPNSignals::attemptEnded);
    // Releases the old attempt's values, its key among them, instead of holding them for as long
    // as this attempt runs.
    previous.reset();
    try {
        co_await runSteps(attempt);
    } catch (const std::exception& error) {
        m_logger.error("[Log] %{public}s", error.what()); // not expected: every step error is handled
    }
    ended(attempt);
}

QCoro::Task<> ConnectVPNCore::runSteps(Attempt attempt)
{
    const auto keep = shared_from_this();
    // The step record belongs to the core, not to the attempt. Restarting it is correct only here,
    // after the previous attempt and its clean-up have stopped using it.
    m_step.restart();
    for (;;) {
        if (m_step.getCurrent() == VPNStartState::done || attempt->isCancelled())
            break;
        std::exception_ptr failure;
        bool endLoop = false;
        try {
            attempt->token().throwIfCancelled();
            switch (m_step.getCurrent()) {
            case VPNStartState::none:
                co_await stepStart(attempt);
                break;
            case VPNStartState::terminate: {
                const auto deviceID = m_macAddress();
                if (!deviceID)
                    m_step.nextStep(false); // no identifier: no request, the attempt fails
                else
                    co_await stepTerminate(attempt, *deviceID);
                break;
            }
            case VPNStartState::info:
                co_await stepInfo(attempt);
                break;
            case VPNStartState::load:
                // Load and connect both work from the connect info; without it the throw goes to
                // handleError like a failed step.
                if (!attempt->connectInfo)
                    throw VPNConnectError(VPNConnectError::Case::notFoundConnectInfo);
                endLoop = !co_await stepLoad(attempt);
                break;
            case VPNStartState::connect:
                if (!attempt->connectInfo)
                    throw VPNConnectError(VPNConnectError::Case::notFoundConnectInfo);
                co_await stepConnect(attempt);
                break;
            case VPNStartState::reset:
                if (!attempt->service.serviceType)
                    throw VPNConnectError(VPNConnectError::Case::notFoundServiceInfo);
                co_await stepReset(attempt);
                break;
            case VPNStartState::fail:
                co_await stepFail(attempt);
                break;
            case VPNStartState::done:
                break;
            }
        } catch (...) {
            failure = std::current_exception(); // co_await is not allowed inside a handler
        }
        // The loop goes round again when this gives false, so the step record must have moved on
        // or been stopped by then.
        if (failure)
            endLoop = co_await handleError(attempt, failure);
        if (endLoop)
            break;
    }
    // Runs after the loop however it ended, and before ended() is called, so a queued attempt
    // cannot start until this clean-up is over.
    if (attempt->isCancelled())
        co_await cleanUpAfterCancel(attempt);
}

// Maps the decision to an action and tells the loop whether to end at once. After a report the
// answer can be false, because errorDefer has already stopped the step record and the loop ends at
// its own check.
QCoro::Task<bool> ConnectVPNCore::handleError(Attempt attempt, std::exception_ptr error)
{
    const auto keep = shared_from_this();
    const ConnectVPNErrorDecision decision = decideConnectVPNError(error, attempt->isCancelled());
    switch (decision.action) {
    case ConnectVPNErrorAction::report:
        errorDefer(attempt, error, decision.reportKind, decision.message);
        co_return false;
    case ConnectVPNErrorAction::reportThenCheck:
        errorDefer(attempt, error, decision.reportKind, decision.message);
        co_return attempt->isCancelled();
    case ConnectVPNErrorAction::permission:
        co_await errorDeferPermissionDenied(attempt, error);
        co_return false;
    case ConnectVPNErrorAction::endLoop:
        break;
    }
    co_return true;
}

void ConnectVPNCore::errorDefer(const Attempt& attempt, std::exception_ptr error,
        std::optional<API::ErrorReportType> kind, std::optional<std::string> message)
{
    log(describe(error));
    // The report task's first act, done here so that the loop cannot run the failed step once more.
    m_step.stop();
    // Counts the report task before it starts. It is not awaited, so the loop may end first;
    // without this count the next attempt could begin while the report is still taking the tunnel
    // down.
    began(attempt);
    reportError(attempt, std::move(kind), std::move(message), attempt->service, std::move(error));
}

// Takes the tunnel down, releases the service on the backend, then sends the error report. A
// failure in either of the first two skips the remaining requests, but the screens still get the
// error status and the completion.
QCoro::Task<> ConnectVPNCore::reportError(Attempt attempt, std::optional<API::ErrorReportType> kind,
        std::optional<std::string> message, ServiceModel service, std::exception_ptr error)
{
    const auto keep = shared_from_this();
    // Not cancelled with the attempt: the clean-up must run to its end.
    bool goOn = true;
    try {
        co_await m_vpnManager.stopAndRemoveVPN(attempt->type);
    } catch (const std::exception& failure) {
        log(failure.what());
        goOn = false;
    }
    if (goOn && m_vpnManager.isNeedTerminated) {
        try {
            co_await m_apiManager.requestTerminated(attempt->subID, APIVersion::v2);
            // Cleared only once the backend has accepted the request; after a failure it stays
            // set, so a later clean-up can try again.
            m_vpnManager.isNeedTerminated = false;
        } catch (const std::exception& failure) {
            log(failure.what());
            goOn = false;
        }
    }
    // Without a kind there is nothing to send to the backend, and only the notifications follow.
    if (goOn && kind) {
        std::string errorType = kind->errorType();
        co_await m_apiManager.requestErrorReport(std::move(errorType), message.value_or(std::string()),
                std::move(service), std::string(apiTypeName(attempt->type)), attempt->subID);
    }
    postStatusError(error);
    postComplete(false, QString());
    ended(attempt);
}

// Unlike reportError, this neither removes the tunnel nor sends an error report, and it posts the
// completion before the error status, with a 200 ms pause between them. The loop awaits it, so no
// separate task has to be counted.
QCoro::Task<> ConnectVPNCore::errorDeferPermissionDenied(Attempt attempt, std::exception_ptr error)
{
    const auto keep = shared_from_this();
    if (m_vpnManager.isNeedTerminated) {
        try {
            co_await m_apiManager.requestTerminated(attempt->subID, APIVersion::v2);
            m_vpnManager.isNeedTerminated = false;
        } catch (const std::exception& failure) {
            // The attempt still ends: going back to the failed step would repeat it without end.
            log(failure.what());
        }
    }
    postComplete(false, QString());
    try {
        // A cancel only shortens the pause; the exception is swallowed so that the stop and the
        // error status below still happen.
        co_await m_vpnManager.clock().sleepFor(kPermissionPause, attempt->token());
    } catch (const platform::CancelledError&) {
        // cancelled: end the attempt now
    }
    m_step.stop();
    postStatusError(error);
}

QCoro::Task<> ConnectVPNCore::cleanUpAfterCancel(Attempt attempt)
{
    const auto keep = shared_from_this();
    // A cancel after the profile was saved (after the load, or in the OpenVPN connect step, which turns the
    // cancel into a failed connect) would leave a tunnel that may still come up: take it down. The next
    // attempt waits for this, so it never removes that attempt's tunnel.
    const VPNStartState state = m_step.getCurrent();
    // In the other states this attempt has left no tunnel to take down, so the clean-up ends
    // without touching the VPN manager or the backend.
    if (state != VPNStartState::load && state != VPNStartState::connect && state != VPNStartState::reset)
        co_return;
    try {
        // Neither call gets the attempt's token, which is cancelled by now. If removing the tunnel
        // throws, the backend request is skipped and isNeedTerminated keeps its value.
        co_await m_vpnManager.stopAndRemoveVPN(attempt->type);
        if (m_vpnManager.isNeedTerminated) {
            co_await m_apiManager.requestTerminated(attempt->subID, APIVersion::v2);
            m_vpnManager.isNeedTerminated = false;
        }
    } catch (const std::exception& failure) {
        log(failure.what());
    }
}

// ---- notifications and log ----

void ConnectVPNCore::postStatus(ConnectVPNStatus status, const QVariantMap& userInfo)
{
    // The status posts are silent until the first start(), so an idle screen's object does not
    // announce states; postComplete has no such check.
    if (!m_hasStarted)
        return;
    m_bus.post(VPNNotification::connectVPNStatus, QVariant::fromValue(status), userInfo);
}

void ConnectVPNCore::postStatusFailed(VPNStartFailState failur)
{
    if (m_hasStarted)
        postConnectVPNFailed(failur, m_bus);
}

void ConnectVPNCore::postStatusError(const std::exception_ptr& error)
{
    if (m_hasStarted)
        postConnectVPNError(error, m_bus);
}

void ConnectVPNCore::postComplete(bool success, const QString& publicIP)
{
    postCompleteVPN(success, publicIP, m_bus);
}

void ConnectVPNCore::postListReset()
{
    ravix::postListReset(std::nullopt, m_bus);
}

void ConnectVPNCore::log(std::string_view text)
{
    if (m_vpnManager.isDebugMode)
        m_logger.error("[Log] %{public}s", text);
}

} // namespace ravix
