// -confirm-repairs and the repair journal, through the repair loop against the site
// stand-in: a verified job waits for the answer of this PC's page; allowed it runs,
// declined or unanswered it runs nothing and the site hears "Declined at this PC.";
// every job leaves its lines in the journal.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "base/utf8.h"
#include "core/repair_consent.h"
#include "core/repair_journal.h"
#include "platform/clock.h"
#include "remote/remote_services.h"
#include "support/remote_fixture.h"

namespace velto {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::logMessages;
using test::siteSettings;
using test::smallReport;
using test::stateOf;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ConsentAndJournal : public ::testing::Test {
 protected:
  void SetUp() override { tools_ = test::FakeTools::withPowerShell(); }

  std::filesystem::path journalPath() const { return config_.path() / "repairs.jsonl"; }

  std::unique_ptr<App> makeApp(bool confirm) {
    Settings s = siteSettings(Mode::Scan, site_.url(), true, timings_);
    s.confirmRepairs = confirm;
    s.dataFolder = config_.path();
    auto app = std::make_unique<App>(s, StageTable{}, defaultRemoteServices());
    const Result<std::string> url = app->uploadAndOpen(smallReport());
    EXPECT_FALSE(url.error()) << url.error().text();
    report_ = site_.site().reports().received().back();
    token_ = site_.site().repairDesk().open(report_.id, std::nullopt).value();
    return app;
  }

  AgentJob queue(const std::string& actionId, bool tamper = false) {
    devsite::JobOrder order;
    order.actionId = actionId;
    order.tamper = tamper;
    order.params = parseJsonDocument(R"({"reason": "slow lookups"})").value();
    return site_.site().repairDesk().queue(report_.id, order).value();
  }

  JsonValue results() { return site_.site().repairDesk().results(report_.id); }

  // The prompt in the State, once the job is waiting for it.
  JsonValue waitForPrompt(App& app, const std::string& jobId) {
    JsonValue prompt;
    EXPECT_TRUE(eventually(
        [&] {
          const JsonValue s = stateOf(app);
          if (!s.contains("repairConsent")) return false;
          prompt = s["repairConsent"];
          return prompt["jobId"] == jobId;
        },
        20s));
    return prompt;
  }

  // The journal's entries, oldest first.
  std::vector<JsonValue> journal() {
    auto newest = RepairJournal(journalPath()).newest().value();
    return {newest.rbegin(), newest.rend()};
  }

  // The PowerShell calls so far, one argument a line.
  std::string psCalls() { return readFile(psLog_); }

  RemoteTimings timings_ = test::fastRemoteTimings();
  test::TempDir config_;  // the agent's data folder
  std::string psLog_ = config_.file("powershell-calls.txt");
  // Every PowerShell start is logged and prints "abc".
  test::ScopedEnv psLogEnv_{"VELTO_FAKE_PS", "#fake:argsappend=" + psLog_ + "\n#fake:say=abc"};
  std::unique_ptr<test::FakeTools> tools_;
  test::LocalSite site_;
  devsite::StoredReport report_;
  std::string token_;
};

TEST_F(ConsentAndJournal, AnAllowedJobRunsAndLeavesStartedThenCompleted) {
  auto app = makeApp(true);
  const AgentJob job = queue("dns_flush");
  const JsonValue prompt = waitForPrompt(*app, job.id);
  EXPECT_EQ(prompt, parseJsonDocument(R"({"jobId": ")" + job.id + R"(", "actionId": "dns_flush",
      "label": "Flush the DNS cache", "description": "Clears the cache of resolved host names (ipconfig /flushdns) and asks the network adapters to register their names again.",
      "restart": false, "expiresAt": ")" + prompt.value("expiresAt", "") + R"("})").value());
  // About ten minutes from now.
  const auto expires = parseRfc3339(prompt.value("expiresAt", ""));
  ASSERT_TRUE(expires);
  EXPECT_NEAR(toSeconds(*expires - std::chrono::system_clock::now()), 600, 5);
  // Nothing runs while the question is open.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(psCalls().find("flushdns"), std::string::npos);
  EXPECT_TRUE(results().empty());

  ASSERT_FALSE(app->answerRepairConsent(job.id, true));
  ASSERT_TRUE(eventually([&] { return results().size() == 1; }, 20s));
  EXPECT_NE(psCalls().find("flushdns"), std::string::npos);
  EXPECT_EQ(results()[0]["status"], "done");
  EXPECT_FALSE(stateOf(*app).contains("repairConsent"));
  const auto rows = logMessages(stateOf(*app), "repair");
  EXPECT_NE(std::find(rows.begin(), rows.end(), "Allowed at this PC: dns_flush"), rows.end());

  ASSERT_TRUE(eventually([&] { return journal().size() == 2; }, 10s));
  const std::vector<JsonValue> lines = journal();
  EXPECT_EQ(lines[0]["event"], "started");
  EXPECT_EQ(lines[0]["status"], "running");
  EXPECT_EQ(lines[0]["outputSha256"], "");
  EXPECT_EQ(lines[1]["event"], "completed");
  for (const JsonValue& line : lines) {
    EXPECT_EQ(line["jobId"], job.id);
    EXPECT_EQ(line["reportId"], report_.id);
    EXPECT_EQ(line["actionId"], "dns_flush");
    EXPECT_EQ(line["params"], parseJsonDocument(R"({"reason": "slow lookups"})").value());
    EXPECT_EQ(line["signature"], "verified");
    EXPECT_EQ(line["consent"], "allowed");
    EXPECT_EQ(line["rebootRequired"], false);
    // The list on the page names the action as the prompt did.
    EXPECT_EQ(line["label"], "Flush the DNS cache");
    EXPECT_EQ(line["needsAdmin"], false);
  }
  EXPECT_EQ(lines[1]["status"], "done");
  EXPECT_EQ(lines[1]["exitCode"], 0);
  EXPECT_EQ(lines[1]["error"], "");
  // The fake printed "abc": its SHA-256 from FIPS 180-2, appendix B.1.
  EXPECT_EQ(results()[0]["output"], "abc");
  EXPECT_EQ(lines[1]["outputSha256"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(lines[1]["outputStart"], "abc");
}

TEST_F(ConsentAndJournal, DeclinedOrUnansweredRunsNothingAndTellsTheSite) {
  // The limit is shortened to a moment for the unanswered job.
  timings_.consentLimit = 1500ms;
  auto app = makeApp(true);

  const AgentJob declined = queue("dns_flush");
  waitForPrompt(*app, declined.id);
  ASSERT_FALSE(app->answerRepairConsent(declined.id, false));
  ASSERT_TRUE(eventually([&] { return results().size() == 1; }, 20s));

  const AgentJob unanswered = queue("dns_flush");
  waitForPrompt(*app, unanswered.id);
  ASSERT_TRUE(eventually([&] { return results().size() == 2; }, 20s));
  EXPECT_FALSE(stateOf(*app).contains("repairConsent"));

  for (const auto& [i, job] : {std::pair{0, declined}, std::pair{1, unanswered}}) {
    JsonValue result = results()[static_cast<std::size_t>(i)];
    result.erase("receivedAt");
    EXPECT_EQ(result, parseJsonDocument(R"({"error": "Declined at this PC.", "exitCode": -1, "jobId": ")" + job.id +
                                        R"(", "output": "", "rebootRequired": false, "status": "failed"})")
                          .value());
  }
  // Neither ran, and nothing else started PowerShell: the pulses say the elevation
  // read once at start-up.
  EXPECT_EQ(psCalls(), "");

  ASSERT_TRUE(eventually([&] { return journal().size() == 2; }, 10s));
  const std::vector<JsonValue> lines = journal();
  const char* consents[] = {"declined", "timed out"};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i]["event"], "declined");
    EXPECT_EQ(lines[i]["consent"], consents[i]);
    EXPECT_EQ(lines[i]["status"], "failed");
    EXPECT_EQ(lines[i]["error"], "Declined at this PC.");
    EXPECT_EQ(lines[i]["exitCode"], -1);
    EXPECT_EQ(lines[i]["durationMs"], 0);
  }
  const auto rows = logMessages(stateOf(*app), "repair");
  EXPECT_NE(std::find(rows.begin(), rows.end(), "Declined at this PC: dns_flush"), rows.end());
  EXPECT_NE(std::find(rows.begin(), rows.end(), "No answer at this PC in time; declined: dns_flush"), rows.end());
  EXPECT_EQ(std::find(rows.begin(), rows.end(), "Running signed action: dns_flush"), rows.end());
  EXPECT_FALSE(stateOf(*app).contains("repairsSinceReport")) << "a declined job ran nothing";
}

TEST_F(ConsentAndJournal, AStopEndsTheWaitAtOnceAndTheJournalKeepsIt) {
  auto app = makeApp(true);
  const AgentJob job = queue("dns_flush");
  waitForPrompt(*app, job.id);
  const auto stopped = std::chrono::steady_clock::now();
  app->stop();
  ASSERT_TRUE(eventually([&] { return journal().size() == 1; }, 10s));
  // Far sooner than the ten minutes of the prompt.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 5s);
  EXPECT_FALSE(stateOf(*app).contains("repairConsent"));
  const JsonValue line = journal()[0];
  EXPECT_EQ(line["event"], "declined");
  EXPECT_EQ(line["consent"], "cancelled");
  EXPECT_EQ(line["error"], kConsentCancelled);
  EXPECT_EQ(psCalls().find("flushdns"), std::string::npos);
  // The answer comes too late: nothing waits any more.
  EXPECT_EQ(app->answerRepairConsent(job.id, true).text(), "no repair job is waiting for an answer");

  // Destroying the App while a job waits ends the wait as well.
  auto second = makeApp(true);
  const AgentJob waiting = queue("dns_flush");
  waitForPrompt(*second, waiting.id);
  auto destroyed = std::async(std::launch::async, [&] { second.reset(); });
  EXPECT_EQ(destroyed.wait_for(10s), std::future_status::ready);
}

TEST_F(ConsentAndJournal, AnswersThatDoNotFitTheWaitingJobAreRefused) {
  auto app = makeApp(true);
  EXPECT_EQ(app->answerRepairConsent("job-1", true).text(), "no repair job is waiting for an answer");
  const AgentJob job = queue("dns_flush");
  waitForPrompt(*app, job.id);
  EXPECT_EQ(app->answerRepairConsent("another", true).text(), "that repair job is not the one waiting for an answer");
  ASSERT_FALSE(app->answerRepairConsent(job.id, false));
  // The first answer stands, whatever follows it.
  const Error again = app->answerRepairConsent(job.id, true);
  EXPECT_TRUE(again.text() == "this repair job has been answered already" ||
              again.text() == "no repair job is waiting for an answer")
      << again.text();
  ASSERT_TRUE(eventually([&] { return results().size() == 1; }, 20s));
  EXPECT_EQ(results()[0]["error"], "Declined at this PC.");
}

TEST_F(ConsentAndJournal, WithoutTheFlagJobsRunUnaskedAndRefusedOnesAreJournalledToo) {
  auto app = makeApp(false);
  const AgentJob tampered = queue("sfc_scan", true);
  ASSERT_TRUE(eventually([&] { return results().size() == 1; }, 20s));
  const AgentJob job = queue("dns_flush");
  ASSERT_TRUE(eventually([&] { return results().size() == 2; }, 20s));
  EXPECT_NE(psCalls().find("flushdns"), std::string::npos);
  const auto rows = logMessages(stateOf(*app), "repair");
  for (const auto& row : rows) EXPECT_EQ(row.find("approval"), std::string::npos) << row;

  ASSERT_TRUE(eventually([&] { return journal().size() == 3; }, 10s));
  const std::vector<JsonValue> lines = journal();
  EXPECT_EQ(lines[0]["event"], "refused");
  EXPECT_EQ(lines[0]["jobId"], tampered.id);
  EXPECT_EQ(lines[0]["signature"], "refused");
  EXPECT_EQ(lines[0]["status"], "failed");
  EXPECT_EQ(lines[0]["error"], "Refused: job signature did not verify.");
  EXPECT_EQ(lines[0]["exitCode"], -1);
  // Named as the catalogue names it, an administrator's action marked as one.
  EXPECT_EQ(lines[0]["label"], "System file check");
  EXPECT_EQ(lines[0]["needsAdmin"], true);
  EXPECT_EQ(lines[1]["event"], "started");
  EXPECT_EQ(lines[2]["event"], "completed");
  EXPECT_EQ(lines[2]["jobId"], job.id);
  EXPECT_EQ(lines[2]["status"], "done");
  for (const JsonValue& line : lines) EXPECT_EQ(line["consent"], "not asked");

  // The journal survives the App: a new one reads the same lines. The session token
  // and the report's access key are nowhere in it.
  app.reset();
  EXPECT_EQ(journal().size(), 3u);
  const std::string text = readFile(pathToUtf8(journalPath()));
  EXPECT_EQ(text.find(token_), std::string::npos);
  EXPECT_EQ(text.find(report_.accessKey), std::string::npos);
}

}  // namespace
}  // namespace velto
