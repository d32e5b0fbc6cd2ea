/*
 * Answers requests for configuration, updates, error reports and notices from the data held in
 * m_data. The only backend state changed here is m_errorReports: errorReport appends to it and
 * errorInfo returns the whole list, so a report can be read back after it is posted. The notice
 * list filters, sorts and pages copies of the notices, while the detail route sorts pointers to
 * them to find a notice's neighbours. Reading a notice does not raise its view count.
 */
#include "tools/backend_sim/DemoBackend.h"

#include <algorithm>

#include "tools/backend_sim/DemoRouteHelpers.h"

// The demo backend's app routes: configuration, the update feed, error reports and notices.

namespace ravix::tools {

using namespace demo;

namespace {

// The short form of a notice, which noticeDetail uses for the previous and next entries; it leaves
// out the content and the files.
Json noticeSimple(const SimNotice& n)
{
    return Json{{"title", n.title}, {"regDate", n.registDate}, {"views", n.views}, {"no", n.no}};
}

} // namespace

Answer DemoBackend::appInfo(Context&)
{
    return json(200,
            Json{{"status", true}, {"data", {{"tos", m_data.termsOfUse}, {"pp", m_data.privacyPolicy}}}});
}

Answer DemoBackend::appVersion(Context& c)
{
    const std::string platform = c.path["platform"];
    if (platform != "mac" && platform != "ios")
        return error(404, "NOT_FOUND", "Unknown platform.");
    // A configured feed address wins; an empty one falls back to a path under the base URL of this
    // request.
    const std::string feed = m_data.updateFeedUrl.empty()
            ? c.baseUrl.toString().toStdString() + "/downloads/update-feed.json"
            : m_data.updateFeedUrl;
    return json(200,
            Json{{"status", true},
                    {"data",
                            {{"platform", platform}, {"fileName", m_data.appFileName},
                                    {"version", m_data.appVersion}, {"filePath", feed}}}});
}

Answer DemoBackend::updateFeed(Context&)
{
    // The stored text goes out byte for byte, without the status and data wrapper that the other
    // routes here add.
    return Answer{200, {{"Content-Type", "application/json"}}, QByteArray::fromStdString(m_data.updateFeed),
            {}, false};
}

Answer DemoBackend::errorReport(Context& c)
{
    if (!c.body.is_object())
        return error(400, "BAD_REQUEST", "The report is not a JSON object.");
    Json report = Json::object();
    // Only these keys are copied, and only when they hold strings: a numeric errorCode is dropped
    // without an error, and unknown keys are never stored.
    for (const char* key : {"errorType", "errorCode", "errorMessage", "subId", "os", "protocol", "deviceName",
                 "srvType", "pubIp"}) {
        if (c.body.contains(key) && c.body[key].is_string())
            report[key] = c.body[key];
    }
    // Each report gets the same fixed time, so only its position in the list shows the order of
    // arrival.
    report["regDate"] = "2026-12-14 09:00:00";
    m_errorReports.push_back(std::move(report));
    return json(200, Json{{"status", true}, {"data", codeMessage("200", "Reported.")}});
}

Answer DemoBackend::errorInfo(Context&)
{
    return json(200, Json{{"status", true}, {"data", m_errorReports}});
}

Answer DemoBackend::noticeList(Context& c)
{
    const std::string keyword = param(c.query, "keyword");
    const std::string startDate = param(c.query, "startDate");
    const std::string endDate = param(c.query, "endDate");
    std::vector<SimNotice> selected;
    for (const SimNotice& n : m_data.notices) {
        // Only the day part is compared, as text, which makes the end date inclusive: a notice
        // registered at 09:00 on the end date would sort after the bare date if the time were
        // kept.
        const std::string day = n.registDate.substr(0, 10);
        if ((!keyword.empty() && n.title.find(keyword) == std::string::npos
                    && n.content.find(keyword) == std::string::npos)
                || (!startDate.empty() && day < startDate) || (!endDate.empty() && day > endDate))
            continue;
        selected.push_back(n);
    }
    // Any other sort value, or none, gives the newest first.
    const bool ascending = param(c.query, "sort") == "regDate,asc";
    // A stable sort keeps notices with equal dates in their stored order, so they do not move
    // between pages from one request to the next.
    std::stable_sort(selected.begin(), selected.end(), [&](const SimNotice& a, const SimNotice& b) {
        return ascending ? a.registDate < b.registDate : a.registDate > b.registDate;
    });
    const auto [page, size] = paging(c.query);
    return json(200, pageBody(selected, page, size, [](const SimNotice& n) {
        return Json{{"no", n.no}, {"title", n.title}, {"regAdmId", n.adminID}, {"views", n.views},
                {"regDate", n.registDate}};
    }));
}

Answer DemoBackend::noticeDetail(Context& c)
{
    bool ok = false;
    // Text such as "12abc" fails here with 400, while a valid number that matches no notice gets
    // 404 below.
    const qint64 no = QByteArray::fromStdString(c.path["no"]).toLongLong(&ok);
    if (!ok)
        return error(400, "BAD_REQUEST", "The notice number is not a number.");
    std::vector<const SimNotice*> byDate;
    for (const SimNotice& n : m_data.notices)
        byDate.push_back(&n);
    // Oldest first, whatever order the list route was asked for, so the entry before a notice is
    // the older one and the entry after it the newer one.
    std::stable_sort(byDate.begin(), byDate.end(),
            [](const SimNotice* a, const SimNotice* b) { return a->registDate < b->registDate; });
    const auto it =
            std::find_if(byDate.begin(), byDate.end(), [no](const SimNotice* n) { return n->no == no; });
    if (it == byDate.end())
        return error(404, "NOT_FOUND", "No such notice.");
    const SimNotice& n = **it;
    Json files = Json::array();
    for (const SimFile& f : n.files)
        files.push_back(Json{{"fileName", f.fileName}, {"fileSize", f.fileSize}, {"url", f.url}});
    // The ends are tested before stepping the iterator; the oldest notice has a null previous
    // entry, the newest a null next one, and a single notice has both null.
    const Json previous = it == byDate.begin() ? Json(nullptr) : noticeSimple(**(it - 1));
    const Json next = it + 1 == byDate.end() ? Json(nullptr) : noticeSimple(**(it + 1));
    return json(200,
            Json{{"status", true},
                    {"data",
                            {{"title", n.title}, {"regAdmId", n.adminID}, {"regDate", n.registDate},
                                    {"content", n.content}, {"views", n.views}, {"fileInfos", files},
                                    {"preNotiData", previous}, {"nextNotiData", next}}}});
}

} // namespace ravix::tools
