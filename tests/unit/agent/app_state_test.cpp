#include <gtest/gtest.h>

#include <thread>

#include "core/app.h"
#include "support/app_fixture.h"
#include "support/stage_table_fixture.h"

namespace velto {
namespace {

using namespace std::chrono_literals;
using test::loopbackSettings;
using test::stageIn;
using test::stateOf;

TEST(AppState, NewAppIsIdleWithTheModeCatalogue) {
  App app(loopbackSettings(Mode::Benchmark), defaultStageTable());
  const JsonValue s = stateOf(app);
  EXPECT_EQ(s["status"], "idle");
  EXPECT_EQ(s["stages"].size(), test::catalogueKeys(Mode::Benchmark).size());
  EXPECT_EQ(s["percent"], 0);
  EXPECT_TRUE(s["log"].is_null());
  EXPECT_TRUE(s["samples"].is_null());
  EXPECT_EQ(app.runNoun(), "benchmark");
  App scan(loopbackSettings(Mode::Scan), defaultStageTable());
  EXPECT_EQ(scan.runNoun(), "test");
  EXPECT_EQ(stateOf(scan)["stages"].size(), test::catalogueKeys(Mode::Scan).size());
}

TEST(AppState, ClampsProgressAndScore) {
  App app(loopbackSettings(Mode::Benchmark), defaultStageTable());
  app.progress("cpu", 150, "busy");
  EXPECT_EQ(stageIn(stateOf(app), "cpu")["progress"], 99);
  app.progress("cpu", -5, "busy");
  EXPECT_EQ(stageIn(stateOf(app), "cpu")["progress"], 0);
  app.finishStage("cpu", StageStatus::Done, 130, "s", std::nullopt, std::nullopt);
  EXPECT_EQ(stageIn(stateOf(app), "cpu")["score"], 100);
  EXPECT_EQ(stageIn(stateOf(app), "cpu")["progress"], 100);
  app.finishStage("memory", StageStatus::Done, -3, "s", std::nullopt, std::nullopt);
  EXPECT_EQ(stageIn(stateOf(app), "memory")["score"], 0);
}

TEST(AppState, ProgressMessagesCurrentAndLog) {
  App app(loopbackSettings(Mode::Benchmark), defaultStageTable());
  auto sub = app.subscribe();
  app.progress("cpu", 10, "Warming up 2 logical processor(s)");
  JsonValue s = stateOf(app);
  EXPECT_EQ(s["current"], "Warming up 2 logical processor(s)");
  EXPECT_EQ(s["stage"], "cpu");
  ASSERT_EQ(s["log"].size(), 1u);
  EXPECT_EQ(s["log"][0]["level"], "run");
  app.progress("cpu", 20, "");
  s = stateOf(app);
  EXPECT_EQ(s["current"], "");
  EXPECT_EQ(s["log"].size(), 1u) << "an empty message adds no row";
  EXPECT_EQ(sub->size(), 2u) << "both calls broadcast";
  app.progress("no-such-stage", 50, "ignored");
  EXPECT_EQ(sub->size(), 3u) << "an unknown key still broadcasts";
  s = stateOf(app);
  EXPECT_EQ(s["current"], "");
  EXPECT_EQ(s["log"].size(), 1u);
}

TEST(AppState, OverallPercentIsWeightedAndTruncated) {
  Stage a, b, unweighted;
  a.weight = 5, a.progress = 100;
  b.weight = 25, b.progress = 50;
  unweighted.weight = 0, unweighted.progress = 100;
  EXPECT_EQ(overallPercent({a, b, unweighted}), 58);  // trunc((5 + 12.5) / 30 * 100)
  EXPECT_EQ(overallPercent({unweighted}), 0);
  EXPECT_EQ(overallPercent({}), 0);

  App app(loopbackSettings(Mode::Benchmark), defaultStageTable());  // weights add up to 100
  app.finishStage("inventory", StageStatus::Done, 100, "", std::nullopt, std::nullopt);
  app.progress("cpu", 50, "");
  EXPECT_EQ(stateOf(app)["percent"], 17);
  app.skipStage("memory", "Not run in this pass");
  EXPECT_EQ(stateOf(app)["percent"], 32) << "a skipped stage counts as finished";
}

TEST(AppState, SubscriberKeepsTheNewestEight) {
  App app(loopbackSettings(Mode::Benchmark), defaultStageTable());
  auto sub = app.subscribe();
  for (int i = 0; i < 20; ++i) app.log("run", "row " + std::to_string(i));
  ASSERT_EQ(sub->size(), 8u);
  auto oldest = sub->tryPop();
  ASSERT_TRUE(oldest);
  EXPECT_NE((*oldest)->find("row 12"), std::string::npos);
  EXPECT_EQ((*oldest)->find("row 13"), std::string::npos);
  app.unsubscribe(sub);
  app.log("run", "after");
  EXPECT_EQ(sub->size(), 7u);
}

TEST(AppState, LogAndSampleTrimming) {
  App app(loopbackSettings(Mode::Benchmark), defaultStageTable());
  for (int i = 0; i < 401; ++i) app.log("run", "row " + std::to_string(i));
  JsonValue s = stateOf(app);
  ASSERT_EQ(s["log"].size(), 400u);
  EXPECT_EQ(s["log"][0]["message"], "row 1");
  for (int i = 0; i < 241; ++i) app.addSample("cpu", i, 1, 2, 0, 0, 0);
  s = stateOf(app);
  ASSERT_EQ(s["samples"].size(), 240u);
  EXPECT_EQ(s["samples"][0]["t"], 1);
  // beginStage appends without trimming.
  app.beginStage("cpu", "Starting Processor");
  EXPECT_EQ(stateOf(app)["log"].size(), 401u);
  app.log("ok", "trim again");
  EXPECT_EQ(stateOf(app)["log"].size(), 400u);
}

TEST(AppState, FinishWithoutMetricsKeepsEarlierValue) {
  App app(loopbackSettings(Mode::Benchmark), defaultStageTable());
  app.finishStage("cpu", StageStatus::Done, 50, "s", std::nullopt, std::nullopt);
  EXPECT_TRUE(stageIn(stateOf(app), "cpu")["metrics"].is_null());
  app.finishStage("cpu", StageStatus::Done, 50, "s", std::vector<Metric>{{"A", "1", "", ""}}, std::vector<Finding>{});
  app.finishStage("cpu", StageStatus::Warn, 40, "s2", std::nullopt, std::nullopt);
  const JsonValue cpu = stageIn(stateOf(app), "cpu");
  EXPECT_EQ(cpu["metrics"].size(), 1u);
  EXPECT_EQ(cpu["findings"], JsonValue::array());
  EXPECT_EQ(cpu["status"], "warn");
  EXPECT_TRUE(cpu.contains("finishedAt"));
}

TEST(AppState, UnencodableStateSendsNothing) {
  App app(loopbackSettings(Mode::Benchmark), defaultStageTable());
  auto sub = app.subscribe();
  app.addSample("cpu", 1, std::nan(""), 0, std::nullopt, std::nullopt, 0);
  EXPECT_EQ(sub->size(), 0u);
  EXPECT_EQ(app.snapshotJSON(), "");
}

TEST(AppState, PostedResults) {
  App app(loopbackSettings(Mode::Scan), defaultStageTable());
  EXPECT_FALSE(app.hasDisplay());
  BrowserDisplay d;
  d.fps = 59.94;
  d.jitterMs = 1.234;
  d.refreshHz = 59.9;
  app.setDisplay(d);
  ASSERT_TRUE(app.displayValue());
  EXPECT_EQ(app.displayValue()->fps, 59.94);
  app.setAudio("Both", "Speakers", "");
  const JsonValue log = stateOf(app)["log"];
  EXPECT_EQ(log[0]["message"], "Display timing: 59.9 fps, 1.23 ms jitter, 59 Hz");
  EXPECT_EQ(log[0]["level"], "ok");
  EXPECT_EQ(log[1]["message"], "Audio check: Both");
  EXPECT_EQ(app.audioValue()->heard, "Both");
}

TEST(AppState, RepeatedPostsCannotGrowTheLogWithoutBound) {
  App app(loopbackSettings(Mode::Scan), defaultStageTable());
  for (int i = 0; i < 450; ++i) {
    app.setDisplay(BrowserDisplay{});
    app.setAudio("both", "", "");
  }
  EXPECT_EQ(stateOf(app)["log"].size(), 400u);
}

// What follows the state's "site" key: "}" when it is the last key, or the start of
// the next one. Empty when the site is not named.
std::string afterSite(const std::string& json, const std::string& site) {
  const std::string key = R"(,"site":")" + site + R"(")";
  const size_t at = json.find(key);
  return at == std::string::npos ? std::string() : json.substr(at + key.size());
}

// The pages name and link the site the agent talks to, read from the last of the
// state's original keys: -benchmark-site in benchmark mode, -site in a scan. Only the
// run conditions, gathered once a run starts, come after it. The benchmark network
// stage's description names the same host. Idle and during a run alike.
TEST(AppState, NamesTheSiteOfItsModeLast) {
  struct Case {
    Mode mode;
    std::string site;
    std::string benchmarkSite;
    std::string expected;
    std::string networkDescription;
  };
  const Case cases[] = {
      {Mode::Benchmark, "http://127.0.0.1:8123", "http://127.0.0.1:8124/sub/", "http://127.0.0.1:8124/sub/",
       "Download, upload and latency measured against 127.0.0.1:8124"},
      {Mode::Scan, "https://repair.test:8443/base", "http://127.0.0.1:8124", "https://repair.test:8443/base",
       "Adapter link, gateway latency, DNS and real download/upload throughput"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(modeName(c.mode)));
    Settings settings = loopbackSettings(c.mode);
    settings.site = c.site;
    settings.benchmarkSite = c.benchmarkSite;
    // Every stage of a run waits for its cancellation.
    App app(settings, test::allStages([](StageHost&, const ContextPtr& ctx) {
              ctx->waitFor(1h);
              return Result<StageOutcome>(ctx->err());
            }));
    EXPECT_EQ(afterSite(app.snapshotJSON(), c.expected), "}");
    EXPECT_EQ(stageIn(stateOf(app), "network")["description"], c.networkDescription);

    // A run starts from a fresh state, which names the site as well.
    ASSERT_FALSE(app.start());
    ASSERT_TRUE(test::eventually([&] { return stateOf(app)["status"] == "running"; }));
    // The run conditions may or may not be in yet.
    const std::string running = afterSite(app.snapshotJSON(), c.expected);
    EXPECT_TRUE(running == "}" || running.starts_with(R"(,"conditions":{)")) << running;
    EXPECT_EQ(stageIn(stateOf(app), "network")["description"], c.networkDescription);
    app.stop();
    ASSERT_TRUE(test::eventually([&] { return stateOf(app)["status"] == "error"; }));
    EXPECT_EQ(stateOf(app)["site"], c.expected);
  }
}

TEST(AppState, WaitForThreeExits) {
  App app(loopbackSettings(Mode::Scan), defaultStageTable());
  auto [ctx, cancel] = Context::withCancel(Context::background());
  EXPECT_TRUE(app.waitFor(ctx, 1h, [] { return true; })) << "already true";
  EXPECT_FALSE(app.waitFor(ctx, 50ms, [] { return false; })) << "time limit with the condition false";
  std::atomic<int> calls{0};
  EXPECT_TRUE(app.waitFor(ctx, 50ms, [&] { return ++calls > 1; })) << "the condition is evaluated at the limit";
  std::thread poster([&app] {
    std::this_thread::sleep_for(50ms);
    app.setAudio("both", "", "");
  });
  EXPECT_TRUE(app.waitFor(ctx, 1h, [&] { return app.hasAudio(); }));
  poster.join();
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(app.waitFor(ctx, 1h, [] { return false; })) << "cancellation";
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  canceller.join();
}

}  // namespace
}  // namespace velto
