#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "common/job_signer.h"
#include "core/command_line.h"
#include "remote/remote_services.h"
#include "remote/repair_heartbeat.h"
#include "remote/repair_session.h"
#include "core/repair_journal.h"
#include "platform/elevation.h"
#include "server/http_types.h"
#include "support/remote_fixture.h"
#include "support/stage_table_fixture.h"
#include "support/small_stack.h"

namespace velto {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::LocalSite;
using test::logMessages;
using test::siteSettings;
using test::smallReport;
using test::stateOf;

platform::HttpClient shortClient() {
  platform::HttpClientOptions o;
  o.timeout = 10s;
  return platform::HttpClient(o);
}

// The pause between result deliveries of the short test timings.
const std::chrono::milliseconds kRetryPause = test::fastRemoteTimings().resultRetryPause;

// --- The site calls one by one ----------------------------------------------------

class RepairCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    // A stored report with an open session whose token is known.
    const auto saved = site_.site().reports().save("diagnostics", "{}");
    ASSERT_FALSE(saved.error());
    report_ = saved.value();
    token_ = site_.site().repairDesk().open(report_.id, std::nullopt).value();
  }

  LocalSite site_;
  devsite::StoredReport report_;
  std::string token_;
  const platform::HttpClient client_ = shortClient();
  const ContextPtr ctx_ = Context::background();
};

TEST_F(RepairCalls, SessionLookupReturnsTheTokenOrNothing) {
  EXPECT_EQ(requestRepairSession(ctx_, client_, site_.url() + "/", report_.id, report_.accessKey), token_);
  EXPECT_EQ(requestRepairSession(ctx_, client_, site_.url(), report_.id, "wrong"), "");
  const std::size_t sent = site_.site().requests().size();
  EXPECT_EQ(requestRepairSession(ctx_, client_, site_.url(), "", report_.accessKey), "");
  EXPECT_EQ(requestRepairSession(ctx_, client_, site_.url(), report_.id, ""), "");
  EXPECT_EQ(site_.site().requests().size(), sent);  // no credentials, no request

  struct Case {
    const char* fault;
    const char* want;
  } cases[] = {
      {R"({"body": "{\"token\":\"\"}"})", ""},
      {R"({"body": "{\"token\":\"abc\"} and then anything"})", "abc"},
      {R"({"body": "not json"})", ""},
      {R"({"body": "{\"token\":7}"})", ""},
      {R"({"status": 201, "body": "{\"token\":\"abc\"}"})", ""},
      {R"({"status": 503})", ""},
  };
  for (const Case& c : cases) {
    site_.fault("GET /api/agent/session", c.fault);
    EXPECT_EQ(requestRepairSession(ctx_, client_, site_.url(), report_.id, report_.accessKey), c.want) << c.fault;
  }
}

TEST_F(RepairCalls, JobPollDecodesTheJobOrSaysWhyNot) {
  Result<std::optional<AgentJob>> none = nextRepairJob(ctx_, client_, site_.url(), token_);
  EXPECT_FALSE(none.error());
  EXPECT_FALSE(none.value().has_value());

  devsite::JobOrder order;
  order.actionId = "dns_flush";
  order.params = parseJsonDocument(R"({"b": 1.0, "a": [true, null, "x"]})").value();
  ASSERT_FALSE(site_.site().repairDesk().queue(report_.id, order).error());
  Result<std::optional<AgentJob>> one = nextRepairJob(ctx_, client_, site_.url(), token_);
  ASSERT_FALSE(one.error()) << one.error().text();
  ASSERT_TRUE(one.value().has_value());
  EXPECT_EQ(one.value()->actionId, "dns_flush");
  EXPECT_TRUE(verifyJob(*one.value()));
  const auto poll = site_.requestsFor("GET /api/agent/jobs").back();
  EXPECT_EQ(headerValue(poll.headers, "Authorization"), "Bearer " + token_);

  struct Case {
    const char* fault;
    const char* error;  // "" for no job and no error
  } cases[] = {
      {R"({"status": 401})", "session ended"},
      {R"({"status": 404})", "session ended"},
      {R"({"status": 500})", "server returned 500"},
      {R"({"status": 204})", "server returned 204"},
      {R"({"body": "{}"})", ""},
      {R"({"body": "{\"job\": null} trailing"})", ""},
      {R"({"body": "[1]"})", "*"},
      {R"({"body": "{\"job\": {\"id\": 5}}"})", "*"},
      {R"({"body": "{\"job\": "})", "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    site_.fault("GET /api/agent/jobs", c.fault);
    const Result<std::optional<AgentJob>> r = nextRepairJob(ctx_, client_, site_.url(), token_);
    EXPECT_FALSE(r.hasValue() && r.value().has_value());
    // Only an ended session is a refusal: the loop looks for a new one at once.
    EXPECT_EQ(r.error().code() == ErrorCode::kRefused, std::string(c.error) == "session ended");
    if (std::string(c.error) == "*") {
      EXPECT_TRUE(r.error());  // a decoding error, in the decoder's own words
    } else if (*c.error) {
      EXPECT_EQ(r.error().text(), c.error);
    } else {
      EXPECT_FALSE(r.error()) << r.error().text();
    }
  }
}

TEST_F(RepairCalls, ResultBodyHasItsSixKeysInOrder) {
  EXPECT_EQ(repairResultBody({"job-1", "", "out <&>", "Refused: x.", -1, true}),
            R"({"error":"Refused: x.","exitCode":-1,"jobId":"job-1","output":"out \u003c\u0026\u003e",)"
            R"("rebootRequired":true,"status":"failed"})");
}

TEST_F(RepairCalls, ResultsAreRetriedOnlyOnFiveHundredsAndUpFourTimesAtMost) {
  struct Case {
    const char* fault;  // "" for none
    std::size_t posts;
  } cases[] = {{"", 1}, {R"({"status": 404})", 1}, {R"({"status": 499})", 1}, {R"({"status": 503})", 4},
               {R"({"status": 500})", 4}, {R"({"status": 503, "times": 2})", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    site_.site().faults().clear();
    site_.site().clearRequests();
    if (*c.fault) site_.fault("POST /api/agent/results", c.fault);
    postRepairResult(ctx_, client_, site_.url(), token_, {"job-1", "done", "", "", 0, false}, kRetryPause);
    EXPECT_EQ(site_.requestsFor("POST /api/agent/results").size(), c.posts);
  }
  // Delivered means delivered: the site kept the first 200 only.
  EXPECT_EQ(site_.site().repairDesk().results(report_.id).size(), 2u);
}

TEST_F(RepairCalls, AnEndedContextStopsTheRetriesAtOnce) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  cancel();
  const auto start = std::chrono::steady_clock::now();
  postRepairResult(ctx, client_, site_.url(), token_, {"job-1", "done", "", "", 0, false}, kRetryPause);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(site_.requestsFor("POST /api/agent/results").empty());
}

TEST_F(RepairCalls, PulseSaysWhetherTheAgentIsElevated) {
  pulseRepair(ctx_, client_, site_.url(), token_, true);
  pulseRepair(ctx_, client_, site_.url(), token_, false);
  const JsonValue pulses = site_.site().repairDesk().pulses(report_.id);
  ASSERT_EQ(pulses.size(), 2u);
  EXPECT_EQ(pulses[0]["admin"], true);
  EXPECT_EQ(pulses[1]["admin"], false);
  EXPECT_EQ(site_.requestsFor("POST /api/agent/pulse")[0].contentType, "application/json");
}

// --- Timings ---------------------------------------------------------------------

// The values in force when no test shortens them, read as the agent reads them: from
// the settings the command line gives the App.
TEST(RemoteTimingsInForce, ProductionValues) {
  const RemoteTimings t = parseCommandLine({}).line.settings.tuning.remote;
  EXPECT_FALSE(t.actionLimit) << "each repair action keeps its own limit";
  EXPECT_EQ(t.uploadLimit, 30s);
  EXPECT_EQ(t.repairRequestLimit, 35s);
  EXPECT_EQ(t.sessionPause, 3s);
  EXPECT_EQ(t.idlePause, 2s);
  EXPECT_EQ(t.heartbeat, 10s);
  EXPECT_EQ(t.resultRetryPause, 3s);
  EXPECT_EQ(t.maxErrorPause, 60s);
  EXPECT_EQ(kResultAttempts, 4);

  // Failed polls back off from the session pause, doubling, up to one minute.
  const std::vector<std::chrono::milliseconds> want = {3s, 6s, 12s, 24s, 48s, 60s, 60s};
  std::vector<std::chrono::milliseconds> pauses = {t.sessionPause};
  while (pauses.size() < want.size()) pauses.push_back(nextErrorPause(pauses.back(), t));
  EXPECT_EQ(pauses, want);
}

TEST(RemoteTimingsInForce, ErrorPauseStopsAtTheCapWhateverItStartsFrom) {
  RemoteTimings t;
  t.maxErrorPause = 1000ms;
  struct Case {
    std::chrono::milliseconds from, want;
  } cases[] = {{0ms, 0ms},       {1ms, 2ms},       {499ms, 998ms},   {500ms, 1000ms},
               {501ms, 1000ms},  {1000ms, 1000ms}, {5000ms, 1000ms},
               {std::chrono::milliseconds::max(), 1000ms}};
  for (const Case& c : cases) EXPECT_EQ(nextErrorPause(c.from, t), c.want) << c.from.count();
}

// --- The heartbeat -------------------------------------------------------------------

TEST(RepairHeartbeat, PulsesOnEachTickAndStopsWhenDestroyed) {
  std::atomic<int> beats{0};
  std::atomic<bool> stopped{false};
  {
    RepairHeartbeat heartbeat(Context::background(), 20ms, [&](const ContextPtr& ctx) {
      ++beats;
      // A pulse in flight when the heartbeat stops is cancelled, not waited out.
      if (beats == 3) stopped = ctx->waitFor(30s);
    });
    ASSERT_TRUE(eventually([&] { return beats.load() >= 3; }, 10s));
  }
  EXPECT_TRUE(stopped.load());
  const int seen = beats.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(beats.load(), seen);
}

TEST(RepairHeartbeat, FirstPulseComesOneIntervalIn) {
  std::atomic<int> beats{0};
  {
    RepairHeartbeat heartbeat(Context::background(), 10s, [&](const ContextPtr&) { ++beats; });
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(beats.load(), 0);
}

// --- What shutdown waits for --------------------------------------------------------

TEST(RepairsUnderway, ShutdownWaitsForThemWithinItsBound) {
  App app(test::loopbackSettings(Mode::Scan));
  const auto now = [] { return std::chrono::steady_clock::now(); };
  EXPECT_TRUE(app.waitForRepairs(now())) << "none under way: no wait";
  std::shared_ptr<void> first = app.markRepairUnderway();
  std::shared_ptr<void> second = app.markRepairUnderway();
  EXPECT_FALSE(app.waitForRepairs(now() + 50ms)) << "the wait ends at its bound";
  first.reset();
  EXPECT_FALSE(app.waitForRepairs(now() + 50ms)) << "one is still under way";
  std::thread ends([&] {
    std::this_thread::sleep_for(100ms);
    second.reset();
  });
  EXPECT_TRUE(app.waitForRepairs(now() + 60s));
  ends.join();
}

TEST(RepairsUnderway, TheResultContextOutlivesAStopButNotItsLimitOrTheApp) {
  auto app = std::make_unique<App>(test::loopbackSettings(Mode::Scan));
  const ContextPtr bounded = app->resultContext(100ms);
  const ContextPtr open = app->resultContext(1h);
  app->stop();
  EXPECT_FALSE(bounded->done());
  EXPECT_TRUE(bounded->waitFor(60s));
  EXPECT_EQ(bounded->err().text(), kDeadlineExceeded);
  EXPECT_FALSE(open->done());
  app.reset();
  EXPECT_TRUE(open->done());
}

// --- The loop ------------------------------------------------------------------------

// An uploaded scan report whose repair loop runs against the site stand-in, with the
// fake PowerShell on PATH for the actions.
class RepairLoop : public ::testing::Test {
 protected:
  void SetUp() override { tools_ = test::FakeTools::withPowerShell(); }

  void upload(App& app) {
    const Result<std::string> url = app.uploadAndOpen(smallReport());
    ASSERT_FALSE(url.error()) << url.error().text();
    const auto received = site_.site().reports().received();
    ASSERT_FALSE(received.empty());
    report_ = received.back();
  }

  std::string openSession(const std::optional<std::string>& token = std::nullopt) {
    return site_.site().repairDesk().open(report_.id, token).value();
  }

  AgentJob queue(const std::string& actionId, bool tamper = false) {
    devsite::JobOrder order;
    order.actionId = actionId;
    order.tamper = tamper;
    return site_.site().repairDesk().queue(report_.id, order).value();
  }

  bool logHas(App& app, const std::string& message) {
    for (const auto& m : logMessages(stateOf(app), "repair")) {
      if (m == message) return true;
    }
    return false;
  }

  std::size_t count(const std::string& route) { return site_.requestsFor(route).size(); }

  // Settings whose reports and repair journal go to the test's own folder.
  Settings journalSettings() {
    Settings s = siteSettings(Mode::Scan, site_.url());
    s.dataFolder = data_.path();
    return s;
  }

  std::vector<JsonValue> journal(const Settings& s) {
    Result<std::vector<JsonValue>> lines = RepairJournal(repairJournalPath(s)).newest();
    EXPECT_FALSE(lines.error()) << lines.error().text();
    return lines.value();
  }

  // The events of a job's journal lines, oldest first.
  std::vector<std::string> eventsOf(const Settings& s, const std::string& jobId) {
    std::vector<std::string> out;
    for (const JsonValue& line : journal(s)) {
      if (line.value("jobId", "") == jobId) out.insert(out.begin(), line.value("event", ""));
    }
    return out;
  }

  // The repair journal of the jobs goes to a folder of the test's own.
  test::TempDir config_;
  test::ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.text()};
  test::ScopedEnv appData_{"APPDATA", config_.text()};
  test::TempDir data_;
  std::unique_ptr<test::FakeTools> tools_;
  LocalSite site_;
  devsite::StoredReport report_;
};

TEST_F(RepairLoop, WithoutCredentialsNothingIsSent) {
  App app(siteSettings(Mode::Scan, site_.url()), StageTable{}, defaultRemoteServices());
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::thread loop([&app, ctx = ctx] { app.repairLoop(ctx); });
  std::this_thread::sleep_for(300ms);
  cancel();
  loop.join();
  EXPECT_TRUE(site_.site().requests().empty());
}

TEST_F(RepairLoop, EmptyTokenCountsAsNoSession) {
  App app(siteSettings(Mode::Scan, site_.url()), StageTable{}, defaultRemoteServices());
  upload(app);
  openSession("");
  ASSERT_TRUE(eventually([&] { return count("GET /api/agent/session") >= 3; }, 10s));
  EXPECT_EQ(count("POST /api/agent/pulse"), 0u);
  EXPECT_EQ(count("GET /api/agent/jobs"), 0u);
  EXPECT_EQ(stateOf(app)["repairStatus"], "waiting");
}

TEST_F(RepairLoop, PulsesSayTheProcessTokensAnswerAndStartNoPowerShell) {
  // The elevation the program reads once from its token, as main() gives it. A
  // PowerShell asked instead would answer the opposite, and only after 5 s; every
  // start of it is logged.
  test::TempDir dir;
  const std::string calls = dir.file("powershell-starts.txt");
  test::ScopedEnv log("VELTO_FAKE_PS_CALLS", calls);
  const bool admin = test::runsAsAdministrator();
  test::ScopedEnv slow("VELTO_FAKE_PS", std::string("#fake:sleep=5000\n#fake:say=") + (admin ? "False" : "True"));
  Settings settings = siteSettings(Mode::Scan, site_.url());
  settings.elevated = [] { return platform::processElevated(); };
  App app(settings, StageTable{}, defaultRemoteServices());
  upload(app);
  openSession();
  ASSERT_TRUE(eventually([&] { return count("POST /api/agent/pulse") >= 5; }, 30s));
  const JsonValue pulses = site_.site().repairDesk().pulses(report_.id);
  ASSERT_GE(pulses.size(), 5u);
  for (const JsonValue& pulse : pulses) EXPECT_EQ(pulse["admin"], admin) << pulse;
  EXPECT_EQ(stateOf(app)["admin"], admin);
  // An idle session started no PowerShell, for its pulses or anything else.
  EXPECT_EQ(test::readFile(calls).value_or(""), "");
}

TEST_F(RepairLoop, NoJobMeansAPauseThenAnotherPulseAndPoll) {
  App app(siteSettings(Mode::Scan, site_.url()), StageTable{}, defaultRemoteServices());
  upload(app);
  openSession();
  ASSERT_TRUE(eventually([&] { return count("GET /api/agent/jobs") >= 3; }, 10s));
  EXPECT_GE(count("POST /api/agent/pulse"), 3u);
  const JsonValue state = stateOf(app);
  EXPECT_EQ(state["repairStatus"], "connected");
  // One session, so one lookup that found it.
  const auto lines = logMessages(state, "repair");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Repair session accepted by the agent."), 1);
  const auto polls = site_.requestsFor("GET /api/agent/jobs");
  EXPECT_TRUE(std::all_of(polls.begin(), polls.end(), [](const auto& r) { return r.status == 200; }));
}

TEST_F(RepairLoop, SessionEndedLooksForASessionAgainAtOnce) {
  // Lookups would otherwise be 30 seconds apart: the one after the 401 is not.
  auto t = test::fastRemoteTimings();
  t.sessionPause = 30s;
  App app(siteSettings(Mode::Scan, site_.url(), true, t), StageTable{}, defaultRemoteServices());
  upload(app);
  openSession();
  // The loop's first lookup may come before the session opens; then the session is
  // only found by the lookup after the long pause.
  ASSERT_TRUE(eventually([&] { return logHas(app, "Repair session accepted by the agent."); }, 45s));
  const std::size_t lookups = count("GET /api/agent/session");
  site_.fault("GET /api/agent/jobs", R"({"status": 401, "times": 1})");
  ASSERT_TRUE(eventually(
      [&] {
        const auto lines = logMessages(stateOf(app), "repair");
        return count("GET /api/agent/session") > lookups &&
               std::count(lines.begin(), lines.end(), "Repair session accepted by the agent.") == 2;
      },
      10s));
  const auto lines = logMessages(stateOf(app), "repair");
  const std::vector<std::string> want = {
      "Report uploaded. Waiting for a repair session on the website.", "Repair session accepted by the agent.",
      "Repair channel: session ended", "Repair session accepted by the agent."};
  ASSERT_GE(lines.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4), want);
}

TEST_F(RepairLoop, FailingPollsBackOffInOneCountedRowAndRecover) {
  // The jobs route fails five times while the session route answers. The cap is far
  // above the pauses reached, so the sixth pause would be 3.2 s without the reset.
  auto t = test::fastRemoteTimings();
  t.sessionPause = 100ms;
  t.maxErrorPause = 10s;
  site_.fault("GET /api/agent/jobs", R"({"status": 503, "times": 5})");
  App app(siteSettings(Mode::Scan, site_.url(), true, t), StageTable{}, defaultRemoteServices());
  upload(app);
  openSession();

  const auto polls = [&] { return site_.requestsFor("GET /api/agent/jobs"); };
  ASSERT_TRUE(eventually([&] { return polls().size() >= 6 && logHas(app, "Repair session accepted by the agent."); },
                         20s));
  std::vector<devsite::RequestRecord> seen = polls();
  ASSERT_EQ(seen[4].status, 503);
  ASSERT_EQ(seen[5].status, 200);
  const auto lookups = site_.requestsFor("GET /api/agent/session");
  const std::vector<std::chrono::milliseconds> pauses = {100ms, 200ms, 400ms, 800ms, 1600ms};
  for (std::size_t i = 0; i < pauses.size(); ++i) {
    SCOPED_TRACE(i);
    // Each failure waits its pause (doubling) before one lookup, then the next poll.
    EXPECT_GE(seen[i + 1].arrived - seen[i].arrived, pauses[i]);
    EXPECT_EQ(std::count_if(lookups.begin(), lookups.end(),
                            [&](const auto& r) { return r.arrived > seen[i].arrived && r.arrived < seen[i + 1].arrived; }),
              1);
  }

  // Once a poll worked, the next failure waits the first pause again.
  site_.fault("GET /api/agent/jobs", R"({"status": 503, "times": 1})");
  const std::size_t before = seen.size();
  ASSERT_TRUE(eventually(
      [&] {
        const auto now = polls();
        return now.size() >= before + 1 && now.back().status == 200 && now[before - 1].status == 200 &&
               std::any_of(now.begin() + static_cast<std::ptrdiff_t>(before), now.end(),
                           [](const auto& r) { return r.status == 503; });
      },
      20s));
  seen = polls();
  const auto failed = std::find_if(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end(),
                                   [](const auto& r) { return r.status == 503; });
  ASSERT_NE(failed + 1, seen.end());
  EXPECT_LT((failed + 1)->arrived - failed->arrived, 3200ms);

  ASSERT_TRUE(eventually([&] { return stateOf(app)["repairStatus"] == "connected"; }, 10s));
  const std::vector<std::string> want = {
      "Report uploaded. Waiting for a repair session on the website.", "Repair session accepted by the agent.",
      "Repair channel: server returned 503 (\xC3\x97" "5)",         "Repair session accepted by the agent.",
      "Repair channel: server returned 503",                        "Repair session accepted by the agent."};
  EXPECT_EQ(logMessages(stateOf(app), "repair"), want);
}

TEST_F(RepairLoop, TamperedJobIsRefusedAndNotRun) {
  App app(siteSettings(Mode::Scan, site_.url()), StageTable{}, defaultRemoteServices());
  upload(app);
  openSession();
  const AgentJob job = queue("dns_flush", true);
  ASSERT_TRUE(eventually([&] { return site_.site().repairDesk().results(report_.id).size() == 1; }, 10s));
  JsonValue result = site_.site().repairDesk().results(report_.id)[0];
  result.erase("receivedAt");
  EXPECT_EQ(result, parseJsonDocument(R"({"error": "Refused: job signature did not verify.", "exitCode": -1,
      "jobId": ")" + job.id + R"(", "output": "", "rebootRequired": false, "status": "failed"})").value());
  // Nothing logged, the status unchanged, and the loop goes on polling.
  ASSERT_TRUE(eventually([&] { return count("GET /api/agent/jobs") >= 3; }, 10s));
  const JsonValue state = stateOf(app);
  EXPECT_EQ(state["repairStatus"], "connected");
  for (const auto& m : logMessages(state, "repair")) EXPECT_EQ(m.find("dns_flush"), std::string::npos) << m;
  EXPECT_FALSE(state.contains("repairsSinceReport")) << "a refused job ran nothing";
}

TEST_F(RepairLoop, SignedJobRunsItsResultIsPostedAndSecretsStayOut) {
  App app(siteSettings(Mode::Scan, site_.url()), StageTable{}, defaultRemoteServices());
  upload(app);
  const std::string token = openSession();
  const AgentJob job = queue("dns_flush");
  ASSERT_TRUE(eventually([&] { return site_.site().repairDesk().results(report_.id).size() == 1; }, 20s));
  JsonValue result = site_.site().repairDesk().results(report_.id)[0];
  EXPECT_EQ(result["jobId"], job.id);
  EXPECT_EQ(result["status"], "done");
  EXPECT_EQ(result["exitCode"], 0);
  EXPECT_EQ(result["error"], "");
  EXPECT_EQ(result["rebootRequired"], false);
  const std::string output = result["output"];
  EXPECT_EQ(output.substr(0, 24), "Windows IP Configuration");
  EXPECT_EQ(output.substr(output.size() - 53), "DNS cache flushed and adapter registration requested.");

  ASSERT_TRUE(eventually([&] { return logHas(app, "Action finished: dns_flush"); }, 10s));
  const JsonValue state = stateOf(app);
  EXPECT_EQ(state["repairStatus"], "waiting");
  const auto lines = logMessages(state, "repair");
  const auto running = std::find(lines.begin(), lines.end(), "Running signed action: dns_flush");
  ASSERT_NE(running, lines.end());
  ASSERT_GE(lines.end() - running, 3);
  EXPECT_EQ(*(running + 1), output);
  EXPECT_EQ(*(running + 2), "Action finished: dns_flush");
  // The pages learn that a repair ran from this list, not from the log's words.
  EXPECT_EQ(state["repairsSinceReport"], parseJsonDocument(R"(["dns_flush"])").value());

  // The session token never reaches the state (the report's key does, in the
  // address of its page).
  const std::string snapshot = app.snapshotJSON();
  EXPECT_EQ(snapshot.find(token), std::string::npos);

  // A new run has no report yet that a repair could have followed.
  ASSERT_FALSE(app.start());
  EXPECT_FALSE(stateOf(app).contains("repairsSinceReport"));
}

TEST_F(RepairLoop, PulsesGoOnWhileAnActionRuns) {
  // The action's PowerShell takes 150 ms, three heartbeat intervals.
  test::ScopedEnv slow("VELTO_FAKE_PS", "#fake:sleep=150\n#fake:exit=0\n");
  App app(siteSettings(Mode::Scan, site_.url()), StageTable{}, defaultRemoteServices());
  upload(app);
  openSession();
  queue("dns_flush");
  ASSERT_TRUE(eventually([&] { return site_.site().repairDesk().results(report_.id).size() == 1; }, 20s));
  // Each poll follows one pulse of its own; the rest came from the heartbeat.
  EXPECT_GE(count("POST /api/agent/pulse"), count("GET /api/agent/jobs") + 1);
}

TEST_F(RepairLoop, ANewRunOrAStopWhileIdleEndsTheLoopAtOnce) {
  // The loop is in a session and its job poll hangs far longer than the test: only
  // the end of its context cuts the poll short, and the loop then logs the
  // cancellation before it stops. Both happen while the App is still alive.
  auto t = test::fastRemoteTimings();
  t.repairRequestLimit = 300s;
  struct Case {
    const char* name;
    std::function<void(App&)> end;
  } cases[] = {
      {"a new run", [](App& app) { EXPECT_FALSE(app.start()); }},
      {"stop while idle", [](App& app) { app.stop(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    site_.site().faults().clear();
    site_.site().clearRequests();
    site_.fault("GET /api/agent/jobs", R"({"delayMs": 600000})");
    // A new run waits in its first stage until the App stops it, so it saves and
    // uploads nothing.
    const StageTable held = test::allStages([](StageHost&, const ContextPtr& ctx) {
      ctx->waitFor(60s);
      return Result<StageOutcome>(StageOutcome{StageStatus::Done, 90, "", std::nullopt, std::nullopt});
    });
    auto app = std::make_unique<App>(siteSettings(Mode::Scan, site_.url(), true, t), held, defaultRemoteServices());
    upload(*app);
    openSession();
    ASSERT_TRUE(site_.waitForRequest("GET /api/agent/jobs"));

    c.end(*app);
    const auto cancelled = [&] {
      for (const auto& m : logMessages(stateOf(*app), "repair")) {
        if (m.starts_with("Repair channel: ") && m.find(kContextCanceled) != std::string::npos) return true;
      }
      return false;
    };
    EXPECT_TRUE(eventually(cancelled, 20s));
    EXPECT_EQ(count("GET /api/agent/jobs"), 1u);

    auto destroyed = std::async(std::launch::async, [&] { app.reset(); });
    EXPECT_EQ(destroyed.wait_for(10s), std::future_status::ready);
  }
}

// --- Nesting, results that must arrive, refusals and the journal --------------------

TEST_F(RepairLoop, NestedJobAtTheReplyCapIsRefusedAndTheNextJobStillRuns) {
  // The channel on a thread with a 1 MiB stack: a job that nests as deep as the
  // reply cap allows must neither end the agent nor stop the channel.
  RemoteServices remote = defaultRemoteServices();
  remote.repairChannel = [channel = remote.repairChannel](RemoteHost& host, const ContextPtr& ctx) {
    if (!test::runOnStackOf(1 << 20, [&] { channel(host, ctx); })) ADD_FAILURE() << "the channel's thread died";
  };
  const std::string head = R"({"job":{"id":"job-deep","actionId":"dns_flush","nonce":"n","signature":"s","params":{"p":)";
  const std::size_t depth = (32768 - head.size() - 3) / 2;
  const std::string reply = head + std::string(depth, '[') + std::string(depth, ']') + "}}}";
  JsonWriter fault;
  fault.beginObject();
  fault.key("body");
  fault.string(reply);
  fault.key("times");
  fault.integer(1);
  fault.endObject();
  site_.fault("GET /api/agent/jobs", fault.finish().value());

  App app(siteSettings(Mode::Scan, site_.url()), StageTable{}, remote);
  upload(app);
  openSession();
  ASSERT_TRUE(eventually([&] { return logHas(app, "Repair channel: json: nested deeper than 64 levels"); }, 20s));
  const AgentJob next = queue("dns_flush");
  ASSERT_TRUE(eventually([&] { return site_.site().repairDesk().results(report_.id).size() == 1; }, 20s));
  EXPECT_EQ(site_.site().repairDesk().results(report_.id)[0]["jobId"], next.id);
  EXPECT_EQ(site_.site().repairDesk().results(report_.id)[0]["status"], "done");
}

TEST_F(RepairLoop, AResultStillReachesTheSiteWhenTheChannelIsCancelledMidAction) {
  // Every PowerShell start takes 1.5 s, the action's too: long enough to stop the
  // channel while the action runs.
  test::ScopedEnv slow("VELTO_FAKE_PS", "#fake:sleep=1500\n#fake:exit=0\n");
  const Settings settings = journalSettings();
  App app(settings, StageTable{}, defaultRemoteServices());
  upload(app);
  openSession();
  const AgentJob job = queue("dns_flush");
  ASSERT_TRUE(eventually([&] { return stateOf(app)["repairStatus"] == "running"; }, 30s));
  app.stop();
  ASSERT_TRUE(eventually([&] { return site_.site().repairDesk().results(report_.id).size() == 1; }, 30s));
  const JsonValue result = site_.site().repairDesk().results(report_.id)[0];
  EXPECT_EQ(result["jobId"], job.id);
  EXPECT_EQ(result["status"], "done");
  ASSERT_TRUE(eventually([&] { return logHas(app, "Action finished: dns_flush"); }, 10s));
  EXPECT_EQ(eventsOf(settings, job.id), (std::vector<std::string>{"started", "completed"}));
}

TEST_F(RepairLoop, AResultNotDeliveredIsJournaledAndPostedWhenTheSessionOpensAgain) {
  const Settings settings = journalSettings();
  // Every attempt of the first delivery fails.
  site_.fault("POST /api/agent/results", R"({"status": 503, "times": 4})");
  App app(settings, StageTable{}, defaultRemoteServices());
  upload(app);
  openSession();
  const AgentJob job = queue("dns_flush");
  ASSERT_TRUE(eventually([&] { return eventsOf(settings, job.id).size() == 3; }, 30s));
  EXPECT_EQ(eventsOf(settings, job.id), (std::vector<std::string>{"started", "completed", "not reported"}));
  EXPECT_TRUE(site_.site().repairDesk().results(report_.id).empty());
  EXPECT_EQ(count("POST /api/agent/results"), 4u);

  // The session ends and is found again: the result goes out then.
  site_.fault("GET /api/agent/jobs", R"({"status": 401, "times": 1})");
  ASSERT_TRUE(eventually([&] { return site_.site().repairDesk().results(report_.id).size() == 1; }, 30s));
  const JsonValue result = site_.site().repairDesk().results(report_.id)[0];
  EXPECT_EQ(result["jobId"], job.id);
  EXPECT_EQ(result["status"], "done");
  EXPECT_NE(result["output"].get<std::string>().find("DNS cache flushed"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return eventsOf(settings, job.id).size() == 4; }, 10s));
  EXPECT_EQ(eventsOf(settings, job.id), (std::vector<std::string>{"started", "completed", "not reported", "reported"}));
  // Once only: a later session has nothing left to send.
  const std::size_t posts = count("POST /api/agent/results");
  const std::size_t polls = count("GET /api/agent/jobs");
  site_.fault("GET /api/agent/jobs", R"({"status": 401, "times": 1})");
  ASSERT_TRUE(eventually([&] { return count("GET /api/agent/jobs") >= polls + 2; }, 10s));
  EXPECT_EQ(count("POST /api/agent/results"), posts);
}

TEST_F(RepairLoop, SeventyFiveTamperedLargeJobsLeaveAnEarlierRepairListed) {
  const Settings settings = journalSettings();
  App app(settings, StageTable{}, defaultRemoteServices());
  upload(app);
  openSession();
  const AgentJob repaired = queue("dns_flush");
  ASSERT_TRUE(eventually([&] { return site_.site().repairDesk().results(report_.id).size() == 1; }, 20s));
  ASSERT_TRUE(eventually([&] { return eventsOf(settings, repaired.id).size() == 2; }, 10s));

  // Each one nearly fills the 32 KiB a job poll reads, and none needs the key.
  constexpr int kTampered = 75;
  for (int i = 0; i < kTampered; ++i) {
    devsite::JobOrder order;
    order.actionId = "dns_flush";
    order.params = jsonObject();
    order.params["pad"] = std::string(31'000, 'p');
    order.tamper = true;
    ASSERT_FALSE(site_.site().repairDesk().queue(report_.id, order).error());
  }
  ASSERT_TRUE(eventually([&] { return site_.site().repairDesk().results(report_.id).size() == kTampered + 1; }, 120s));
  app.stop();  // the channel ends: what it still counted is written
  EXPECT_EQ(eventsOf(settings, repaired.id), (std::vector<std::string>{"started", "completed"}));

  // The refusals are all counted, on few lines that keep no 31 KB of params each.
  const auto refusedLines = [&] {
    std::vector<JsonValue> out;
    for (const JsonValue& line : journal(settings)) {
      if (line.value("event", "") == "refused") out.push_back(line);
    }
    return out;
  };
  ASSERT_TRUE(eventually([&] {
    std::int64_t n = 0;
    for (const JsonValue& line : refusedLines()) n += line.value("count", std::int64_t{0});
    return n == kTampered;
  }, 10s));
  EXPECT_LE(refusedLines().size(), 2u) << "repeats within a minute are counted on one line";
  for (const JsonValue& line : refusedLines()) EXPECT_LT(line.dump().size(), 2048u) << line.dump().substr(0, 300);
}

TEST_F(RepairLoop, AJournalThatCannotBeWrittenShowsInTheStateAndTheLog) {
  const Settings settings = journalSettings();
  // A folder where the journal file should be: every append fails.
  std::filesystem::create_directories(repairJournalPath(settings));
  App app(settings, StageTable{}, defaultRemoteServices());
  upload(app);
  openSession();
  queue("dns_flush");
  ASSERT_TRUE(eventually([&] { return site_.site().repairDesk().results(report_.id).size() == 1; }, 20s));
  ASSERT_TRUE(eventually([&] { return stateOf(app).contains("repairJournalError"); }, 10s));
  const std::string shown = stateOf(app)["repairJournalError"];
  EXPECT_NE(shown.find("repairs.jsonl"), std::string::npos) << shown;
  bool logged = false;
  for (const auto& m : logMessages(stateOf(app), "warn")) logged = logged || m == "Repair journal: " + shown;
  EXPECT_TRUE(logged);

  // Writable again: the next append clears it.
  std::filesystem::remove_all(repairJournalPath(settings));
  queue("dns_flush");
  ASSERT_TRUE(eventually([&] { return site_.site().repairDesk().results(report_.id).size() == 2; }, 20s));
  EXPECT_TRUE(eventually([&] { return !stateOf(app).contains("repairJournalError"); }, 10s));
}

}  // namespace
}  // namespace velto
