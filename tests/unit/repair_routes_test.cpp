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
#include "http_test_client.h"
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
    server.serve(std::make_shared<Routes>(app, siteOrigin(build::kRepairSite)));
  }
  TestResponse get(std::string_view path) { return testing::request(server.port(), "GET", path, {}); }
  TestResponse post(std::string_view path, std::string_view body, const std::vector<std::string>& headers = {}) {
    return testing::request(server.port(), "POST", path, headers, body);
  }

  App app;
  HttpServer server;
};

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
                                     {"Origin: http://127.0.0.1:12398", "Content-Type: application/json"});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"ok":true})");
  ASSERT_EQ(verdict.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(verdict.get(), ConsentVerdict::kDeclined);
  EXPECT_FALSE(test::stateOf(agent.app).contains("repairConsent"));
}

TEST_F(RepairRoutes, ConsentRouteIsScanModeOnly) {
  Agent agent("benchmark");
  const TestResponse r = agent.post("/api/repairs/consent", R"({"jobId": "job-7", "answer": "allow"})");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
}

}  // namespace
}  // namespace velto
