// The repair channel's routes: what the agent calls (session lookup, pulse, job poll,
// result post) and the admin routes that open sessions, queue signed jobs and show
// what came back. Admin routes take and give JSON; a failure is {"error": text}.
#include <set>

#include "devsite/dev_site.h"
#include "devsite/repair_desk.h"

namespace velto::devsite {
namespace {

Answer jsonError(int status, const std::string& text) {
  JsonValue j = jsonObject();
  j["error"] = text;
  return jsonAnswer(status, j);
}

// The session token of a request, from "Authorization: Bearer <token>".
std::string bearerToken(const SiteRequest& r) {
  const std::string value = r.header("Authorization");
  static constexpr std::string_view kPrefix = "Bearer ";
  return value.starts_with(kPrefix) ? value.substr(kPrefix.size()) : std::string();
}

// An admin body: a JSON object with only the allowed members ("" is {}).
Result<JsonValue> adminBody(const SiteRequest& r, const std::set<std::string>& allowed) {
  if (r.body.find_first_not_of(" \t\r\n") == std::string::npos) return jsonObject();
  Result<JsonValue> doc = parseJsonDocument(r.body, JsonNumbers::kDoubles);
  if (doc.error()) return Error("body: " + doc.error().text());
  if (!doc.value().is_object()) return Error("body must be a JSON object");
  for (const auto& [key, value] : doc.value().items()) {
    if (!allowed.count(key)) return Error("unknown member \"" + key + "\"");
  }
  return doc;
}

// A text member: absent or null gives `fallback`; any other kind is an error.
Error textMember(const JsonValue& body, const std::string& name, std::optional<std::string>& out) {
  const auto it = body.find(name);
  if (it == body.end() || it->is_null()) return {};
  if (!it->is_string()) return Error(name + " must be a text");
  out = it->get<std::string>();
  return {};
}

// The report an admin request means: ?reportId=, else the newest session's.
std::string chosenReport(const RepairDesk& desk, const SiteRequest& r) {
  return r.param("reportId").value_or(desk.newestSession());
}

Answer openSession(DevSite& site, const SiteRequest& r) {
  const Result<JsonValue> body = adminBody(r, {"reportId", "token"});
  if (body.error()) return jsonError(400, body.error().text());
  std::optional<std::string> reportId, token;
  if (Error e = textMember(body.value(), "reportId", reportId)) return jsonError(400, e.text());
  if (Error e = textMember(body.value(), "token", token)) return jsonError(400, e.text());
  if (!reportId) {
    // The newest diagnostics report received.
    for (const StoredReport& s : site.reports().received()) {
      if (s.kind == "diagnostics") reportId = s.id;
    }
    if (!reportId) return jsonError(404, "no diagnostics report has been received");
  }
  const std::optional<StoredReport> report = site.reports().load(*reportId);
  if (!report || report->kind != "diagnostics") return jsonError(404, "no diagnostics report " + *reportId);
  const Result<std::string> opened = site.repairDesk().open(*reportId, token);
  if (opened.error()) return jsonError(500, opened.error().text());
  return jsonAnswer(200, site.repairDesk().describe(*reportId));
}

Answer closeSession(DevSite& site, const SiteRequest& r) {
  const std::string id = chosenReport(site.repairDesk(), r);
  if (!site.repairDesk().close(id)) return jsonError(404, "no session for report " + id);
  return jsonAnswer(200, site.repairDesk().describe(id));
}

Answer queueJob(DevSite& site, const SiteRequest& r) {
  const Result<JsonValue> body = adminBody(r, {"reportId", "actionId", "params", "id", "nonce", "tamper"});
  if (body.error()) return jsonError(400, body.error().text());
  std::optional<std::string> reportId, actionId, id, nonce;
  for (auto [name, out] : {std::pair{"reportId", &reportId}, {"actionId", &actionId}, {"id", &id}, {"nonce", &nonce}}) {
    if (Error e = textMember(body.value(), name, *out)) return jsonError(400, e.text());
  }
  if (!actionId) return jsonError(400, "actionId is required");
  JobOrder order;
  order.actionId = *actionId;
  order.id = id.value_or("");
  order.nonce = nonce.value_or("");
  if (const auto it = body.value().find("params"); it != body.value().end() && !it->is_null()) {
    if (!it->is_object()) return jsonError(400, "params must be an object");
    order.params = *it;
  }
  if (const auto it = body.value().find("tamper"); it != body.value().end() && !it->is_null()) {
    if (!it->is_boolean()) return jsonError(400, "tamper must be true or false");
    order.tamper = it->get<bool>();
  }
  const std::string report = reportId.value_or(site.repairDesk().newestSession());
  if (!site.repairDesk().has(report)) return jsonError(404, "no session for report " + report);
  const Result<AgentJob> queued = site.repairDesk().queue(report, std::move(order));
  if (queued.error()) return jsonError(500, queued.error().text());
  JsonValue reply = jsonObject();
  reply["reportId"] = report;
  reply["job"] = jobJson(queued.value());
  return jsonAnswer(200, reply);
}

// Admin reads of one session: 404 when the report has none.
Answer sessionRead(DevSite& site, const SiteRequest& r, JsonValue (RepairDesk::*read)(const std::string&) const) {
  const std::string id = chosenReport(site.repairDesk(), r);
  if (!site.repairDesk().has(id)) return jsonError(404, "no session for report " + id);
  return jsonAnswer(200, (site.repairDesk().*read)(id));
}

// --- The agent's calls -------------------------------------------------------------

Answer sessionLookup(DevSite& site, const SiteRequest& r) {
  const std::string id = r.header("x-report-id");
  const std::optional<StoredReport> report = site.reports().load(id);
  if (!report || report->kind != "diagnostics") return jsonError(404, "no such report");
  if (report->accessKey != r.header("x-report-key")) return jsonError(403, "wrong access key");
  const std::optional<std::string> token = site.repairDesk().tokenFor(id);
  if (!token) return jsonError(404, "no repair session is open for this report");
  JsonValue reply = jsonObject();
  reply["token"] = *token;
  return jsonAnswer(200, reply);
}

Answer pulse(DevSite& site, const SiteRequest& r) {
  const std::optional<std::string> report = site.repairDesk().reportForToken(bearerToken(r));
  if (!report) return jsonError(401, "session ended");
  const Result<JsonValue> body = parseJsonDocument(r.body);
  site.repairDesk().addPulse(*report, body.error() ? JsonValue() : body.value());
  return jsonAnswer(200, JsonValue{{"ok", true}});
}

Answer jobPoll(DevSite& site, const SiteRequest& r) {
  const std::optional<std::string> report = site.repairDesk().reportForToken(bearerToken(r));
  if (!report) return jsonError(401, "session ended");
  const std::optional<AgentJob> job = site.repairDesk().takeJob(*report);
  JsonValue reply = jsonObject();
  reply["job"] = job ? jobJson(*job) : JsonValue();
  return jsonAnswer(200, reply);
}

Answer result(DevSite& site, const SiteRequest& r) {
  const std::optional<std::string> report = site.repairDesk().reportForToken(bearerToken(r));
  if (!report) return jsonError(401, "session ended");
  const Result<JsonValue> body = parseJsonDocument(r.body);
  if (body.error() || !body.value().is_object()) return jsonError(400, "a result must be a JSON object");
  site.repairDesk().addResult(*report, body.value());
  return jsonAnswer(200, JsonValue{{"ok", true}});
}

}  // namespace

void addRepairRoutes(DevSite& site) {
  RouteOptions post;
  post.readsBody = true;
  post.bodyLimit = 1u << 20;
  RouteTable& t = site.routes();
  t.add("GET", "/api/agent/session", {}, [&site](const SiteRequest& r) { return sessionLookup(site, r); });
  t.add("POST", "/api/agent/pulse", post, [&site](const SiteRequest& r) { return pulse(site, r); });
  t.add("GET", "/api/agent/jobs", {}, [&site](const SiteRequest& r) { return jobPoll(site, r); });
  t.add("POST", "/api/agent/results", post, [&site](const SiteRequest& r) { return result(site, r); });

  RouteOptions admin;
  admin.faultable = false;
  admin.loopbackHostOnly = true;
  RouteOptions adminPost = admin;
  adminPost.readsBody = true;
  adminPost.bodyLimit = 1u << 20;
  RouteTable& a = site.adminRoutes();
  a.add("GET", "/_admin/reports", admin, [&site](const SiteRequest&) {
    JsonValue list = JsonValue::array();
    for (const StoredReport& s : site.reports().received()) {
      list.push_back({{"id", s.id}, {"kind", s.kind}, {"accessKey", s.accessKey}, {"receivedAt", s.receivedAt}});
    }
    return jsonAnswer(200, list);
  });
  a.add("GET", "/_admin/sessions", admin,
        [&site](const SiteRequest&) { return jsonAnswer(200, site.repairDesk().describeAll()); });
  a.add("POST", "/_admin/sessions", adminPost, [&site](const SiteRequest& r) { return openSession(site, r); });
  a.add("DELETE", "/_admin/sessions", admin, [&site](const SiteRequest& r) { return closeSession(site, r); });
  a.add("POST", "/_admin/jobs", adminPost, [&site](const SiteRequest& r) { return queueJob(site, r); });
  a.add("GET", "/_admin/jobs", admin, [&site](const SiteRequest& r) { return sessionRead(site, r, &RepairDesk::jobs); });
  a.add("GET", "/_admin/results", admin,
        [&site](const SiteRequest& r) { return sessionRead(site, r, &RepairDesk::results); });
  a.add("GET", "/_admin/pulses", admin,
        [&site](const SiteRequest& r) { return sessionRead(site, r, &RepairDesk::pulses); });
}

}  // namespace velto::devsite
