// The routes of the two sites that the agent calls, and the admin routes that set
// the fault switches and show what the site received.
#include <algorithm>

#include "devsite/dev_site.h"
#include "devsite/report_page.h"

namespace velto::devsite {
namespace {

/// The largest download the speed endpoint makes (1 GiB); bodies are made while
/// they are sent, so this bounds time, not memory.
constexpr std::uint64_t kMaxSpeedBytes = std::uint64_t{1} << 30;

bool isJsonContentType(const std::string& value) {
  std::string type = value.substr(0, value.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return type == "application/json";
}

Answer speedDownload(const SiteRequest& r) {
  const std::optional<std::string> bytes = r.param("bytes");
  const std::string range = "bytes must be a whole number from 0 to " + std::to_string(kMaxSpeedBytes);
  if (!bytes || bytes->empty() || bytes->size() > 10 ||
      !std::all_of(bytes->begin(), bytes->end(), [](char c) { return c >= '0' && c <= '9'; }))
    return textAnswer(400, range);
  const std::uint64_t n = std::stoull(*bytes);
  if (n > kMaxSpeedBytes) return textAnswer(400, range);
  Answer a;
  a.contentType = "application/octet-stream";
  a.generatedBytes = n;
  return a;
}

Answer speedUpload(const SiteRequest& r) {
  JsonValue reply = jsonObject();
  reply["received"] = r.body.size();
  return jsonAnswer(200, reply);
}

// POST of a report: kept as sent, answered with its id, key and page path.
Answer receiveReport(ReportStore& store, const std::string& kind, bool withKey, const SiteRequest& r) {
  if (!isJsonContentType(r.header("Content-Type"))) return textAnswer(415, "reports must be sent as application/json");
  const Result<JsonValue> doc = parseJsonDocument(r.body);
  if (doc.error() || !doc.value().is_object()) return textAnswer(400, "the report is not a JSON object");
  Result<StoredReport> saved = store.save(kind, r.body);
  if (saved.error()) return textAnswer(500, "could not store the report: " + saved.error().text());
  JsonValue reply = jsonObject();
  reply["id"] = saved.value().id;
  if (withKey) reply["accessKey"] = saved.value().accessKey;
  reply["url"] = "/r/" + saved.value().id;
  return jsonAnswer(201, reply);
}

Answer reportView(ReportStore& store, const SiteRequest& r) {
  const std::optional<StoredReport> report = store.load(r.rest);
  if (!report) return textAnswer(404, "no such report");
  // A repair report is shown only with its access key, as the agent opens it.
  if (report->kind == "diagnostics" && r.param("key").value_or("") != report->accessKey)
    return textAnswer(403, "this report needs its access key");
  Answer a;
  a.contentType = "text/html; charset=utf-8";
  a.headers.emplace_back("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  a.headers.emplace_back("X-Content-Type-Options", "nosniff");
  a.body = reportPage(*report);
  return a;
}

JsonValue requestJson(const RequestRecord& r) {
  JsonValue j = jsonObject();
  j["route"] = r.route;
  j["method"] = r.method;
  j["path"] = r.path;
  j["query"] = r.query;
  j["contentType"] = r.contentType;
  j["bodyBytes"] = r.bodyBytes;
  j["status"] = r.status;
  return j;
}

}  // namespace

void addSpeedRoutes(DevSite& site) {
  site.routes().add("GET", "/api/speed", {}, speedDownload);
  RouteOptions upload;
  upload.readsBody = true;
  upload.bodyLimit = 64u << 20;
  site.routes().add("POST", "/api/speed", upload, speedUpload);
}

void addReportRoutes(DevSite& site) {
  ReportStore& store = site.reports();
  RouteOptions post;
  post.readsBody = true;
  site.routes().add("POST", "/api/diagnostics", post,
                    [&store](const SiteRequest& r) { return receiveReport(store, "diagnostics", true, r); });
  site.routes().add("POST", "/api/benchmark-runs", post,
                    [&store](const SiteRequest& r) { return receiveReport(store, "benchmark", false, r); });
  site.routes().add("GET", "/r/", {}, [&store](const SiteRequest& r) { return reportView(store, r); });
  site.routes().add("GET", "/", {}, [&site](const SiteRequest&) {
    std::string text = "Local site stand-in. Routes:\n";
    for (const Route& route : site.routes().routes()) text += "  " + route.name() + "\n";
    text += "Admin (loopback only):\n";
    for (const Route& route : site.adminRoutes().routes()) text += "  " + route.name() + "\n";
    Answer a;
    a.body = text;
    return a;
  });
}

void addAdminRoutes(DevSite& site) {
  RouteOptions admin;
  admin.faultable = false;
  admin.loopbackHostOnly = true;
  RouteOptions adminPost = admin;
  adminPost.readsBody = true;
  adminPost.bodyLimit = 1u << 20;
  RouteTable& t = site.adminRoutes();
  t.add("GET", "/_admin/faults", admin, [&site](const SiteRequest&) { return jsonAnswer(200, site.faults().describe()); });
  t.add("POST", "/_admin/faults", adminPost, [&site](const SiteRequest& r) {
    const Result<JsonValue> table = parseJsonDocument(r.body);
    if (table.error()) return textAnswer(400, "faults: " + table.error().text());
    if (Error e = site.faults().replace(table.value())) return textAnswer(400, "faults: " + e.text());
    return jsonAnswer(200, site.faults().describe());
  });
  t.add("DELETE", "/_admin/faults", admin, [&site](const SiteRequest&) {
    site.faults().clear();
    return jsonAnswer(200, jsonObject());
  });
  t.add("GET", "/_admin/requests", admin, [&site](const SiteRequest&) {
    JsonValue list = JsonValue::array();
    for (const RequestRecord& r : site.requests()) list.push_back(requestJson(r));
    return jsonAnswer(200, list);
  });
  t.add("DELETE", "/_admin/requests", admin, [&site](const SiteRequest&) {
    site.clearRequests();
    return jsonAnswer(200, jsonObject());
  });
}

}  // namespace velto::devsite
