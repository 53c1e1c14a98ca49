// The repair side of the site stand-in: sessions opened through the admin routes,
// signed jobs queued and handed out once, pulses and results recorded and read back.
#include <gtest/gtest.h>

#include "devsite/dev_site.h"
#include "platform/http_client.h"
#include "remote/agent_job.h"
#include "support/local_site.h"

namespace velto::devsite {
namespace {

using velto::platform::HttpClient;

class DevSiteRepair : public ::testing::Test {
 protected:
  struct Reply {
    int status = 0;
    JsonValue json;
  };

  Reply call(const std::string& method, const std::string& path, const std::string& body = "",
             platform::HeaderFields headers = {}) {
    platform::HttpClientRequest request;
    request.method = method;
    request.url = site.url() + path;
    request.body = body;
    request.headers = std::move(headers);
    if (!body.empty()) request.headers.emplace_back("Content-Type", "application/json");
    const auto r = client.send(Context::background(), request);
    EXPECT_FALSE(r.error) << r.error.text();
    Reply out{r.status, {}};
    const auto parsed = parseJsonDocument(r.body, JsonNumbers::kDoubles);
    if (!parsed.error()) out.json = parsed.value();
    return out;
  }

  // Uploads a report of a kind the way the agent does; returns its id and key.
  StoredReport upload(const std::string& route = "/api/diagnostics") {
    const auto r = client.post(Context::background(), site.url() + route, "application/json", "{}");
    EXPECT_EQ(r.status, 201);
    const auto reply = parseJsonDocument(r.body).value();
    StoredReport s;
    s.id = reply["id"];
    s.accessKey = reply.value("accessKey", "");
    return s;
  }

  Reply lookup(const StoredReport& r) {
    return call("GET", "/api/agent/session", "", {{"x-report-id", r.id}, {"x-report-key", r.accessKey}});
  }

  static platform::HeaderFields bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

  test::LocalSite site;
  HttpClient client;
};

TEST_F(DevSiteRepair, SessionsOpenOnlyForReceivedDiagnosticsReports) {
  EXPECT_EQ(call("POST", "/_admin/sessions", "{}").status, 404);  // nothing received yet
  const StoredReport bench = upload("/api/benchmark-runs");
  EXPECT_EQ(call("POST", "/_admin/sessions", R"({"reportId": ")" + bench.id + "\"}").status, 404);
  EXPECT_EQ(call("POST", "/_admin/sessions", R"({"reportId": 5})").status, 400);
  EXPECT_EQ(call("POST", "/_admin/sessions", R"({"report": "x"})").json["error"], "unknown member \"report\"");

  const StoredReport report = upload();
  EXPECT_EQ(lookup(report).status, 404);  // no session yet
  // Without a reportId, the newest diagnostics report gets the session.
  const Reply opened = call("POST", "/_admin/sessions", "");
  ASSERT_EQ(opened.status, 200);
  EXPECT_EQ(opened.json["reportId"], report.id);
  EXPECT_EQ(opened.json["open"], true);
  const std::string token = opened.json["token"];
  EXPECT_EQ(token.size(), 32u);

  const Reply found = lookup(report);
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.json, JsonValue({{"token", token}}));
  StoredReport wrongKey = report;
  wrongKey.accessKey = "0";
  EXPECT_EQ(lookup(wrongKey).status, 403);

  const Reply listed = call("GET", "/_admin/reports");
  ASSERT_EQ(listed.json.size(), 2u);
  EXPECT_EQ(listed.json[1]["id"], report.id);
  EXPECT_EQ(listed.json[1]["kind"], "diagnostics");
  EXPECT_EQ(listed.json[1]["accessKey"], report.accessKey);

  // Closed: lookups find nothing and the token is refused.
  EXPECT_EQ(call("DELETE", "/_admin/sessions?reportId=" + report.id).json["open"], false);
  EXPECT_EQ(lookup(report).status, 404);
  EXPECT_EQ(call("GET", "/api/agent/jobs", "", bearer(token)).status, 401);
  EXPECT_EQ(call("DELETE", "/_admin/sessions?reportId=nope").status, 404);
}

TEST_F(DevSiteRepair, EmptyTokenIsAnsweredAsIsAndOpensNothing) {
  const StoredReport report = upload();
  ASSERT_EQ(call("POST", "/_admin/sessions", R"({"token": ""})").status, 200);
  EXPECT_EQ(lookup(report).json, JsonValue({{"token", ""}}));
  EXPECT_EQ(call("GET", "/api/agent/jobs", "", bearer("")).status, 401);
}

TEST_F(DevSiteRepair, JobsAreSignedHandedOutOnceInOrderAndTamperingShows) {
  upload();
  const std::string token = call("POST", "/_admin/sessions", "{}").json["token"];
  EXPECT_EQ(call("POST", "/_admin/jobs", "{}").json["error"], "actionId is required");
  EXPECT_EQ(call("POST", "/_admin/jobs", R"({"actionId": "dns_flush", "params": [1]})").status, 400);

  const Reply first = call("POST", "/_admin/jobs", R"({"actionId": "dns_flush", "params": {"b": 1, "a": "x"}})");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.json["job"]["id"], "job-1");
  const Reply second = call("POST", "/_admin/jobs", R"({"actionId": "temp_cleanup", "id": "mine", "tamper": true})");
  ASSERT_EQ(second.status, 200);

  AgentJob job;
  ASSERT_FALSE(decodeInto(call("GET", "/api/agent/jobs", "", bearer(token)).json["job"], job));
  EXPECT_EQ(job.id, "job-1");
  EXPECT_EQ(job.actionId, "dns_flush");
  EXPECT_EQ(job.signature.size(), 86u);
  EXPECT_TRUE(verifyJob(job));
  AgentJob tampered;
  ASSERT_FALSE(decodeInto(call("GET", "/api/agent/jobs", "", bearer(token)).json["job"], tampered));
  EXPECT_EQ(tampered.id, "mine");
  EXPECT_FALSE(verifyJob(tampered));
  EXPECT_TRUE(call("GET", "/api/agent/jobs", "", bearer(token)).json["job"].is_null());

  const Reply jobs = call("GET", "/_admin/jobs");
  EXPECT_EQ(jobs.json["queued"].size(), 0u);
  EXPECT_EQ(jobs.json["handedOut"].size(), 2u);
}

TEST_F(DevSiteRepair, PulsesAndResultsAreRecordedAndReadBack) {
  const StoredReport report = upload();
  const std::string token = call("POST", "/_admin/sessions", "{}").json["token"];
  EXPECT_EQ(call("POST", "/api/agent/pulse", R"({"admin": true})", bearer(token)).status, 200);
  EXPECT_EQ(call("POST", "/api/agent/pulse", R"({"admin": false})", bearer("other")).status, 401);
  const std::string result =
      R"({"error":"","exitCode":0,"jobId":"job-1","output":"ok","rebootRequired":false,"status":"done"})";
  EXPECT_EQ(call("POST", "/api/agent/results", result, bearer(token)).status, 200);
  EXPECT_EQ(call("POST", "/api/agent/results", "[1]", bearer(token)).status, 400);

  const Reply pulses = call("GET", "/_admin/pulses?reportId=" + report.id);
  ASSERT_EQ(pulses.json.size(), 1u);
  EXPECT_EQ(pulses.json[0]["admin"], true);
  const Reply results = call("GET", "/_admin/results");
  ASSERT_EQ(results.json.size(), 1u);
  EXPECT_EQ(results.json[0]["output"], "ok");
  EXPECT_TRUE(results.json[0]["receivedAt"].is_string());
  const Reply sessions = call("GET", "/_admin/sessions");
  ASSERT_EQ(sessions.json.size(), 1u);
  EXPECT_EQ(sessions.json[0]["pulses"], 1);
  EXPECT_EQ(sessions.json[0]["results"], 1);
  EXPECT_EQ(call("GET", "/_admin/results?reportId=0000000000000000").status, 404);
}

}  // namespace
}  // namespace velto::devsite
