/*
 * Lists the services in m_data and simulates connecting and releasing them. m_connectedDevice,
 * keyed by service ID, is the state these routes share: connect writes an entry, terminateRequest
 * and terminated remove it, and terminateStatus reports whether one exists. Apart from the detail
 * route, which answers 404, an unknown service is refused through the envelope's false status.
 */
#include "tools/backend_sim/DemoBackend.h"

#include <algorithm>
#include <iterator>

#include "tools/backend_sim/DemoRouteHelpers.h"

// The demo backend's service routes: the service list and the connection of a service.

namespace ravix::tools {

using namespace demo;

namespace {

// The list and the detail both use this, so a service has the same fields in either answer; the
// list passes it to pageBody as the row renderer.
Json serviceJson(const SimService& s)
{
    return Json{{"no", s.no}, {"subId", s.subID}, {"srvType", s.serviceType}, {"pubIp", s.publicIP},
            {"endDate", s.endDate}, {"payType", s.payType}, {"connectType", s.connectType},
            {"serviceEndedYn", s.serviceEndedYn}, {"regDate", s.registDate},
            {"hasUnpaidOrder", s.hasUnpaidOrder}};
}

} // namespace

Answer DemoBackend::serviceList(Context& c)
{
    const std::string connectType = param(c.query, "connectType");
    std::vector<SimService> selected;
    std::copy_if(m_data.services.begin(), m_data.services.end(), std::back_inserter(selected),
            [&](const SimService& s) { return connectType.empty() || s.connectType == connectType; });
    std::int64_t page = 1;
    // Without paging parameters the whole list is one page. The size is at least 1 because
    // pageBody divides by it; an empty list then reports 0 pages.
    std::int64_t size = std::max<std::int64_t>(1, static_cast<std::int64_t>(selected.size()));
    // Either parameter alone turns paging on, and the other takes its default of page 1 or size
    // 20.
    if (c.query.count("page") || c.query.count("size"))
        std::tie(page, size) = paging(c.query);
    return json(200, pageBody(selected, page, size, serviceJson), &c);
}

Answer DemoBackend::serviceDetail(Context& c)
{
    const SimService* service = findService(c.path["subId"]);
    if (!service)
        return error(404, "SERVICE_NOT_FOUND", "No such service.");
    return envelope(serviceJson(*service), c);
}

Answer DemoBackend::terminateRequest(Context& c)
{
    const std::string subID = text(c.body, "subId");
    if (!findService(subID))
        return envelope(codeMessage("SERVICE_NOT_FOUND", "No such service."), c, false);
    // Erasing an absent key does nothing, so ending a connection that does not exist also
    // succeeds.
    m_connectedDevice.erase(subID);
    return envelope(codeMessage("200", "The connection was terminated."), c);
}

Answer DemoBackend::terminateStatus(Context& c)
{
    const std::string subID = text(c.body, "subId");
    if (!findService(subID))
        return envelope(codeMessage("SERVICE_NOT_FOUND", "No such service."), c, false);
    // The envelope's status is true when the service is free and false while a device is recorded,
    // so false does not mean the query failed, except for an unknown service.
    const bool free = !m_connectedDevice.count(subID);
    return envelope(codeMessage("200", free ? "Not connected." : "Connected."), c, free);
}

Answer DemoBackend::terminated(Context& c)
{
    const std::string subID = text(c.body, "subId");
    if (!findService(subID))
        return envelope(nullptr, c, false);
    // Has the same effect as terminateRequest, but the answer carries null data instead of a code
    // and message.
    m_connectedDevice.erase(subID);
    return envelope(nullptr, c);
}

Answer DemoBackend::connect(Context& c)
{
    const std::string subID = text(c.body, "subId");
    const std::string type = text(c.body, "type");
    const SimService* service = findService(subID);
    const auto info = m_data.connectInfo.find(type);
    // The service must exist and be marked exactly "N", and the requested type must have an entry
    // in connectInfo; both lookups are tested before they are dereferenced below.
    if (!service || service->serviceEndedYn != "N" || info == m_data.connectInfo.end())
        return envelope(nullptr, c, false);

    const ConnectInfo& ci = info->second;
    Json data = Json::object();
    // An address set for the connection type overrides the service's own. The optional values
    // after it are left out when unset, not sent as null.
    data["pip"] = ci.publicIP.value_or(service->publicIP);
    if (ci.serverIP)
        data["sip"] = *ci.serverIP;
    if (ci.accessID)
        data["aid"] = *ci.accessID;
    if (ci.accessPassword)
        data["apw"] = *ci.accessPassword;
    if (ci.cert)
        data["cert"] = *ci.cert;
    const std::string device = text(c.body, "deviceId");
    // A new device replaces the recorded one without a check. The placeholder only keeps the entry
    // readable, since terminateStatus looks for the key and not the device.
    m_connectedDevice[subID] = device.empty() ? "unknown" : device;
    return envelope(data, c, ci.status);
}

Answer DemoBackend::assignReset(Context& c)
{
    const std::string subID = text(c.body, "subId");
    if (!findService(subID))
        return envelope(codeMessage("SERVICE_NOT_FOUND", "No such service."), c, false);
    // Only the service ID is checked; a recorded connection stays as it was.
    return envelope(codeMessage("200", "The assignment was reset."), c);
}

Answer DemoBackend::restartStatus(Context& c)
{
    const SimService* service = findService(param(c.query, "subId"));
    // The null test comes first because findService returns no service for an unknown ID. Both
    // inputs come from the query here, not from the body.
    const bool ok = service && service->serviceEndedYn == "N" && !param(c.query, "deviceId").empty();
    return envelope(nullptr, c, ok);
}

} // namespace ravix::tools
