// The repair routes of the local API: the journal read back by GET /api/repairs, and
// the answer of this PC's page to a job waiting for consent.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "api/routes.h"
#include "base/build_config.h"
#include "base/json_value.h"
#include "base/site_url.h"
#include "core/repair_consent.h"
#include "core/repair_journal.h"
#include "support/http_test_client.h"
#include "remote/agent_job.h"
#include "remote/repair_action_texts.h"
#include "server/http_server.h"
#include "support/app_fixture.h"
#include "support/test_process.h"

namespace velto {
namespace {

using namespace std::chrono_literals;
using testing::TestResponse;

Settings inFolder(Settings settings, const std::filesystem::path& dataFolder) {
  settings.dataFolder = dataFolder;
  return settings;
}

struct Agent {
  explicit Agent(const std::string& mode, const std::filesystem::path& dataFolder = {})
      : app(inFolder(test::loopbackSettings(*parseMode(mode)), dataFolder)) {
    const Error e = server.listen("127.0.0.1:0");
    EXPECT_FALSE(e) << e.text();
    page = "http://127.0.0.1:" + std::to_string(server.port());
    server.serve(std::make_shared<Routes>(app, siteOrigin(build::kRepairSite), "", page));
  }
  TestResponse get(std::string_view path) { return testing::request(server.port(), "GET", path, {}); }
  TestResponse post(std::string_view path, std::string_view body, const std::vector<std::string>& headers = {}) {
    return testing::request(server.port(), "POST", path, headers, body);
  }

  App app;
  HttpServer server;
  std::string page;  // the origin of this agent's own page
};

// The status and head of the reply to one request (an event stream's head too).
TestResponse head(unsigned short port, const std::string& method, const std::string& path,
                  const std::vector<std::string>& headers, const std::string& body = {}) {
  testing::TestConnection c;
  if (!c.connect(port) || !c.sendRequest(method, path, headers, body)) return {};
  return c.readHeader().value_or(TestResponse{});
}

class RepairRoutes : public ::testing::Test {
 protected:
  test::TempDir folder_;  // the agent's data folder
};

TEST_F(RepairRoutes, RepairsListTheNewestHundredNewestFirst) {
  Agent agent("scan", folder_.path());
  TestResponse none = agent.get("/api/repairs");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "[]\n");
  EXPECT_EQ(none.header("Content-Type"), "application/json");

  RepairJournal journal(folder_.path() / "repairs.jsonl");
  for (int i = 0; i < 130; ++i) {
    RepairJournalEntry e;
    e.jobId = "job-" + std::to_string(i);
    e.event = i % 2 ? "completed" : "started";
    ASSERT_FALSE(journal.append(e));
  }
  for (const char* mode : {"scan", "benchmark"}) {
    SCOPED_TRACE(mode);
    Agent other(mode, folder_.path());
    const TestResponse r = other.get("/api/repairs");
    ASSERT_EQ(r.status, 200);
    const JsonValue list = parseJsonDocument(r.body).value();
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 100u);
    EXPECT_EQ(list[0]["jobId"], "job-129");
    EXPECT_EQ(list[0]["event"], "completed");
    EXPECT_EQ(list[99]["jobId"], "job-30");
  }
}

TEST_F(RepairRoutes, ConsentAnswersReachTheWaitingJob) {
  Agent agent("scan");
  struct Case {
    std::string body;
    int status;
    std::string reply;
  } refused[] = {
      {R"({"jobId": "job-7", "answer": "allow"})", 409, "no repair job is waiting for an answer\n"},
      {R"({"answer": "allow"})", 400, "jobId missing\n"},
      {R"({"jobId": "job-7", "answer": "yes"})", 400, "answer must be \"allow\" or \"decline\"\n"},
      {R"({"jobId": "job-7"})", 400, "answer must be \"allow\" or \"decline\"\n"},
      {R"({"jobId": 7, "answer": "allow"})", 400, ""},
      {"not json", 400, ""},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.body);
    const TestResponse r = agent.post("/api/repairs/consent", c.body, {"Content-Type: application/json"});
    EXPECT_EQ(r.status, c.status);
    if (!c.reply.empty()) {
      EXPECT_EQ(r.body, c.reply);
    }
  }
  EXPECT_EQ(agent.get("/api/repairs/consent").status, 405);

  // A job that restarts Windows waits; the page's answer settles it.
  AgentJob job;
  job.id = "job-7";
  job.actionId = "windows_update_reset";
  auto verdict = std::async(std::launch::async,
                            [&] {
                              return agent.app.askRepairConsent(
                                  Context::background(), repairConsentPrompt(job, "2026-03-01T09:25:02Z"), 60s);
                            });
  ASSERT_TRUE(test::eventually([&] { return test::stateOf(agent.app).contains("repairConsent"); }, 10s));
  const JsonValue prompt = test::stateOf(agent.app)["repairConsent"];
  EXPECT_EQ(prompt["label"], "Reset Windows Update");
  EXPECT_EQ(prompt["restart"], true);

  // The repair site's own page may use the API, but not to answer for this PC.
  const TestResponse fromSite = agent.post("/api/repairs/consent", R"({"jobId": "job-7", "answer": "allow"})",
                                           {"Origin: " + siteOrigin(build::kRepairSite)});
  EXPECT_EQ(fromSite.status, 403);
  EXPECT_EQ(fromSite.body, "repairs are allowed or declined on this PC's page only\n");
  EXPECT_EQ(agent.post("/api/repairs/consent", R"({"jobId": "job-8", "answer": "allow"})").status, 409);

  const TestResponse ok = agent.post("/api/repairs/consent", R"({"jobId": "job-7", "answer": "decline"})",
                                     {"Origin: " + agent.page, "Content-Type: application/json"});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"ok":true})");
  ASSERT_EQ(verdict.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(verdict.get(), ConsentVerdict::kDeclined);
  EXPECT_FALSE(test::stateOf(agent.app).contains("repairConsent"));
}

TEST_F(RepairRoutes, OnlyThisPCsPageReachesTheRepairJobs) {
  Agent agent("scan", folder_.path());
  const unsigned short port = agent.server.port();
  const std::string site = siteOrigin(build::kRepairSite);
  // Pages of other programs on this PC: another port, the same port under another
  // name (which may be another server, on ::1), a development server.
  const std::string otherPort = "http://127.0.0.1:" + std::to_string(port == 65535 ? 65534 : port + 1);
  const std::string otherName = "http://localhost:" + std::to_string(port);
  const std::string devServer = "http://localhost:3000";
  const std::string consent = R"({"jobId": "job-7", "answer": "allow"})";
  const std::string thisPageOnly = "repairs are allowed or declined on this PC's page only\n";
  struct Case {
    std::string origin;  // "" sends none
    std::string method;
    std::string path;
    int status;          // no job waits, so an admitted answer gets 409
    std::string body;    // the refusal's text; "" for admitted requests
  };
  std::vector<Case> cases;
  for (const char* path : {"/api/state", "/api/events", "/api/repairs"}) {
    for (const std::string& origin : {std::string(), agent.page, site}) cases.push_back({origin, "GET", path, 200, ""});
    for (const std::string& origin : {otherPort, otherName, devServer})
      cases.push_back({origin, "GET", path, 403, "origin not allowed\n"});
    cases.push_back({otherPort, "OPTIONS", path, 403, "origin not allowed\n"});
  }
  for (const std::string& origin : {std::string(), agent.page})
    cases.push_back({origin, "POST", "/api/repairs/consent", 409, ""});
  for (const std::string& origin : {site, otherPort, otherName, devServer}) {
    cases.push_back({origin, "POST", "/api/repairs/consent", 403, thisPageOnly});
    cases.push_back({origin, "OPTIONS", "/api/repairs/consent", 403, thisPageOnly});
  }
  cases.push_back({agent.page, "OPTIONS", "/api/repairs/consent", 204, ""});
  // The other routes keep admitting local pages.
  cases.push_back({otherPort, "GET", "/healthz", 200, ""});
  cases.push_back({devServer, "GET", "/api/report", 404, ""});
  cases.push_back({otherPort, "OPTIONS", "/api/start", 204, ""});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " from " + (c.origin.empty() ? "no origin" : c.origin));
    std::vector<std::string> headers;
    if (!c.origin.empty()) headers.push_back("Origin: " + c.origin);
    const std::string body = c.method == "POST" ? consent : "";
    if (c.status == 200 && c.path == "/api/events") {
      const TestResponse r = head(port, c.method, c.path, headers);
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.header("Access-Control-Allow-Origin"), c.origin);
      continue;
    }
    const TestResponse r = testing::request(port, c.method, c.path, headers, body);
    EXPECT_EQ(r.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    }
    // A refused page is never named back to the browser, which then shows it nothing.
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), c.status == 403 ? "" : c.origin);
  }
}

TEST_F(RepairRoutes, AnotherLocalPageCannotAllowAWaitingRepair) {
  Agent agent("scan");
  AgentJob job;
  job.id = "job-9";
  job.actionId = "windows_update_reset";
  auto verdict = std::async(std::launch::async, [&] {
    return agent.app.askRepairConsent(Context::background(), repairConsentPrompt(job, "2026-03-01T09:25:02Z"), 60s);
  });
  ASSERT_TRUE(test::eventually([&] { return test::stateOf(agent.app).contains("repairConsent"); }, 10s));

  // A page of another local web server posts "allow" as a form would (text/plain,
  // which needs no preflight): refused, and the job still waits.
  const std::string other = "http://127.0.0.1:" + std::to_string(agent.server.port() + 1);
  const TestResponse forged = agent.post("/api/repairs/consent", R"({"jobId": "job-9", "answer": "allow"})",
                                         {"Origin: " + other, "Content-Type: text/plain"});
  EXPECT_EQ(forged.status, 403);
  EXPECT_TRUE(test::stateOf(agent.app).contains("repairConsent"));
  EXPECT_EQ(verdict.wait_for(0s), std::future_status::timeout);

  // This PC's own page answers.
  EXPECT_EQ(agent.post("/api/repairs/consent", R"({"jobId": "job-9", "answer": "decline"})",
                       {"Origin: " + agent.page, "Content-Type: application/json"})
                .status,
            200);
  ASSERT_EQ(verdict.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(verdict.get(), ConsentVerdict::kDeclined);
}

TEST_F(RepairRoutes, ConsentRouteIsScanModeOnly) {
  Agent agent("benchmark");
  const TestResponse r = agent.post("/api/repairs/consent", R"({"jobId": "job-7", "answer": "allow"})");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
}

}  // namespace
}  // namespace velto
