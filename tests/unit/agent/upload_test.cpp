#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "base/build_config.h"
#include "base/site_url.h"
#include "platform/http_client.h"
#include "remote/remote_services.h"
#include "remote/upload.h"
#include "server/http_types.h"
#include "support/remote_fixture.h"
#include "support/stage_table_fixture.h"

namespace velto {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::LocalSite;
using test::logMessages;
using test::siteSettings;
using test::smallReport;
using test::stateOf;

TEST(QueryEscape, LettersDigitsAndFourMarksStayEverythingElseIsEscaped) {
  EXPECT_EQ(queryEscape("AZaz09-_.~"), "AZaz09-_.~");
  EXPECT_EQ(queryEscape("a b&c=d/e?f+g%"), "a+b%26c%3Dd%2Fe%3Ff%2Bg%25");
  EXPECT_EQ(queryEscape("\xC3\xA9\n"), "%C3%A9%0A");
}

TEST(ReportPageAddress, OneSlashBeforeThePathAndTheKeyAfterAnyQuery) {
  struct Case {
    const char* site;
    const char* url;
    const char* key;
    const char* want;
  } cases[] = {
      {"http://127.0.0.1:8080", "/r/1", "k", "http://127.0.0.1:8080/r/1?key=k"},
      {"http://127.0.0.1:8080///", "/r/1", "k", "http://127.0.0.1:8080/r/1?key=k"},
      {"http://127.0.0.1:8080/base/", "/r/1?x=2", "a b", "http://127.0.0.1:8080/base/r/1?x=2&key=a+b"},
      {"http://127.0.0.1:8080", "/r/1", "", "http://127.0.0.1:8080/r/1"},
  };
  for (const Case& c : cases) EXPECT_EQ(reportPageAddress(c.site, c.url, c.key), c.want) << c.site << c.url;
}

TEST(ReportPageAddress, OnlyPlainPathsCountAsPathsOnTheSite) {
  for (const char* url : {"/r/1", "/", "/r/1?x=2#top"}) EXPECT_TRUE(isSitePath(url)) << url;
  // Joined to "http://site", these would name another host or leave the path.
  for (const char* url : {"", "r/1", "//evil.example/r/1", "@evil.example/r/1", "https://evil.example/r/1",
                          "/\\evil.example", "/r/1\nx"})
    EXPECT_FALSE(isSitePath(url)) << url;
}

TEST(RepairStatusRows, ARowEqualToTheLastIsCountedOnIt) {
  App app(test::loopbackSettings(Mode::Scan));
  for (int i = 0; i < 500; ++i) app.setRepairStatus(RepairStatus::Waiting, "Repair channel: server returned 503");
  app.setRepairStatus(RepairStatus::Waiting, "");  // no row, so no break in the count
  app.setRepairStatus(RepairStatus::Waiting, "Repair channel: server returned 503");
  app.setRepairStatus(RepairStatus::Connected, "Repair session accepted by the agent.");
  app.setRepairStatus(RepairStatus::Waiting, "Repair channel: server returned 503");
  app.setRepairStatus(RepairStatus::Waiting, "Repair channel: server returned 503");
  // Another level between two equal texts breaks the count, and so does a prefix.
  app.log("warn", "Repair channel: server returned 503");
  app.setRepairStatus(RepairStatus::Waiting, "Repair channel: server returned 503");
  app.setRepairStatus(RepairStatus::Waiting, "Repair channel: server returned 50");
  app.setRepairStatus(RepairStatus::Waiting,
                      "Repair channel: server returned 50 (\xC3\x97"
                      "2)");

  const JsonValue log = stateOf(app)["log"];
  std::vector<std::string> rows;
  for (const auto& row : log) rows.push_back(row["level"].get<std::string>() + " " + row["message"].get<std::string>());
  const std::vector<std::string> want = {
      "repair Repair channel: server returned 503 (\xC3\x97" "501)",
      "repair Repair session accepted by the agent.",
      "repair Repair channel: server returned 503 (\xC3\x97" "2)",
      "warn Repair channel: server returned 503",
      "repair Repair channel: server returned 503",
      "repair Repair channel: server returned 50",
      "repair Repair channel: server returned 50 (\xC3\x97" "2)",
  };
  EXPECT_EQ(rows, want);
  EXPECT_EQ(stateOf(app)["repairStatus"], "waiting");
}

TEST(RepairStatusRows, DifferentRowsStillKeepTheNewest400) {
  App app(test::loopbackSettings(Mode::Scan));
  for (int i = 0; i < 450; ++i) {
    app.setRepairStatus(RepairStatus::Waiting, "Repair channel: server returned 503");
    app.setRepairStatus(RepairStatus::Waiting, "Repair channel: session ended");
  }
  const JsonValue log = stateOf(app)["log"];
  ASSERT_EQ(log.size(), 400u);
  EXPECT_EQ(log[399]["message"], "Repair channel: session ended");
}

// Each App gets the short upload and repair channel timings of siteSettings.
class Upload : public ::testing::Test {};

TEST_F(Upload, ScanUploadPostsTheReportShowsItsFullPageAndOpensTheRepairChannel) {
  LocalSite site;
  App app(siteSettings(Mode::Scan, site.url() + "//"), StageTable{}, defaultRemoteServices());
  const auto report = smallReport();
  const Result<std::string> url = app.uploadAndOpen(report);
  ASSERT_FALSE(url.error()) << url.error().text();

  const auto posts = site.requestsFor("POST /api/diagnostics");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].path, "/api/diagnostics");
  EXPECT_EQ(posts[0].contentType, "application/json");
  const auto stored = site.site().reports().received();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(site.site().reports().load(stored[0].id)->json, encodeJson(*report).value());
  EXPECT_EQ(url.value(), site.url() + "/r/" + stored[0].id + "?key=" + stored[0].accessKey);

  const JsonValue state = stateOf(app);
  EXPECT_EQ(state["repairStatus"], "waiting");
  // The page as opened, key included: the key is what opens the report.
  EXPECT_EQ(state["uploadUrl"], url.value());
  EXPECT_EQ(logMessages(state, "repair"),
            std::vector<std::string>{"Report uploaded. Waiting for a repair session on the website."});
  // The link a page builds from the state opens the report on the site.
  const platform::HttpClient client;
  EXPECT_EQ(client.get(Context::background(), state["uploadUrl"].get<std::string>()).status, 200);

  // The repair channel starts and presents the report's id and key.
  ASSERT_TRUE(site.waitForRequest("GET /api/agent/session"));
  const auto lookup = site.requestsFor("GET /api/agent/session").front();
  EXPECT_EQ(headerValue(lookup.headers, "x-report-id"), stored[0].id);
  EXPECT_EQ(headerValue(lookup.headers, "x-report-key"), stored[0].accessKey);

  // Once uploaded, the same address comes back and nothing more is sent.
  const Result<std::string> again = app.uploadAndOpen(report);
  EXPECT_FALSE(again.error());
  EXPECT_EQ(again.value(), url.value());
  EXPECT_EQ(site.requestsFor("POST /api/diagnostics").size(), 1u);
}

TEST_F(Upload, BenchmarkReplyWithoutKeyIsAcceptedAndStartsNoRepairChannel) {
  LocalSite site;
  App app(siteSettings(Mode::Benchmark, site.url() + "/"), StageTable{}, defaultRemoteServices());
  const Result<std::string> url = app.uploadAndOpen(smallReport("benchmark"));
  ASSERT_FALSE(url.error()) << url.error().text();
  const auto stored = site.site().reports().received();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].kind, "benchmark");
  EXPECT_EQ(url.value(), site.url() + "/r/" + stored[0].id);
  EXPECT_EQ(site.requestsFor("POST /api/benchmark-runs")[0].path, "/api/benchmark-runs");

  const JsonValue state = stateOf(app);
  EXPECT_EQ(state["repairStatus"], "uploaded");
  EXPECT_EQ(state["uploadUrl"], url.value());
  EXPECT_EQ(site.site().reports().received().size(), 1u);
  // The message names the site it was published to (-benchmark-site), as the pages do.
  EXPECT_EQ(logMessages(state, "repair"),
            std::vector<std::string>{"Benchmark published. The full result is open on " + site.address() + "."});
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(site.requestsFor("GET /api/agent/session").empty());
}

TEST_F(Upload, ABenchmarkReplyNeedsOnlyItsId) {
  struct Case {
    const char* reply;
    const char* page;  // after the site's address; nullptr when refused
  } cases[] = {
      {R"({"id":"9"})", ""},
      {R"({"id":"9","url":""})", ""},
      {R"({"id":"9","url":"/runs/9"})", "/runs/9"},
      {R"({"id":"9","accessKey":"k","url":"/runs/9"})", "/runs/9"},
      {R"({"url":"/runs/9"})", nullptr},
      {R"({"id":"","url":"/runs/9"})", nullptr},
      {R"({"id":"9","url":"//evil.example/runs/9"})", nullptr},
      {R"({"id":"9","url":"https://evil.example/runs/9"})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    LocalSite site;
    site.fault("POST /api/benchmark-runs", encodeJsonValue(JsonValue{{"body", c.reply}}).value());
    App app(siteSettings(Mode::Benchmark, site.url() + "/"), StageTable{}, defaultRemoteServices());
    const Result<std::string> url = app.uploadAndOpen(smallReport("benchmark"));
    const JsonValue state = stateOf(app);
    if (!c.page) {
      EXPECT_EQ(url.error().text(), "upload returned an unexpected response");
      EXPECT_EQ(state["repairStatus"], "upload-failed");
      EXPECT_FALSE(state.contains("uploadUrl"));
      continue;
    }
    ASSERT_FALSE(url.error()) << url.error().text();
    EXPECT_EQ(url.value(), site.url() + c.page);
    EXPECT_EQ(state["uploadUrl"], url.value());
    EXPECT_EQ(state["repairStatus"], "uploaded");
  }
}

TEST_F(Upload, ReplyUrlWithAQueryGetsAnAmpersandAndTheKeyIsEscaped) {
  LocalSite site;
  site.fault("POST /api/diagnostics", R"({"body": "{\"id\":\"7\",\"accessKey\":\"a b/\u00e9\",\"url\":\"/r/7?x=2\"}"})");
  App app(siteSettings(Mode::Scan, site.url()), StageTable{}, defaultRemoteServices());
  const Result<std::string> url = app.uploadAndOpen(smallReport());
  ASSERT_FALSE(url.error()) << url.error().text();
  EXPECT_EQ(url.value(), site.url() + "/r/7?x=2&key=a+b%2F%C3%A9");
  EXPECT_EQ(stateOf(app)["uploadUrl"], url.value());
}

TEST_F(Upload, SiteErrorsAndUnexpectedRepliesFailAndALaterCallTriesAgain) {
  struct Case {
    const char* name;
    const char* fault;
    const char* error;
    const char* logLine;
  } cases[] = {
      {"busy", R"({"status": 500, "body": "  busy\n"})", "upload failed: busy", "Upload failed: busy"},
      {"not json", R"({"body": "<html>"})", "upload returned an unexpected response",
       "Upload returned an unexpected response."},
      {"empty id", R"({"body": "{\"id\":\"\",\"accessKey\":\"k\",\"url\":\"/r/1\"}"})",
       "upload returned an unexpected response", "Upload returned an unexpected response."},
      {"no key in scan mode", R"({"body": "{\"id\":\"1\",\"url\":\"/r/1\"}"})",
       "upload returned an unexpected response", "Upload returned an unexpected response."},
      {"id of the wrong kind", R"({"body": "{\"id\":5,\"accessKey\":\"k\",\"url\":\"/r/1\"}"})",
       "upload returned an unexpected response", "Upload returned an unexpected response."},
      {"url on another host", R"({"body": "{\"id\":\"1\",\"accessKey\":\"k\",\"url\":\"@evil.example/\"}"})",
       "upload returned an unexpected response", "Upload returned an unexpected response."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalSite site;
    site.fault("POST /api/diagnostics", std::string(c.fault).insert(1, "\"times\": 1, "));
    App app(siteSettings(Mode::Scan, site.url()), StageTable{}, defaultRemoteServices());
    const Result<std::string> url = app.uploadAndOpen(smallReport());
    EXPECT_EQ(url.error().text(), c.error);
    const JsonValue state = stateOf(app);
    EXPECT_EQ(state["repairStatus"], "upload-failed");
    EXPECT_EQ(logMessages(state, "repair"), std::vector<std::string>{c.logLine});
    EXPECT_FALSE(state.contains("uploadUrl"));
    // The fault was for one request: the next call uploads for real.
    const Result<std::string> retry = app.uploadAndOpen(smallReport());
    EXPECT_FALSE(retry.error()) << retry.error().text();
    EXPECT_EQ(site.requestsFor("POST /api/diagnostics").size(), 2u);
  }
}

TEST_F(Upload, OnlyTheFirst8192BytesOfTheReplyAreRead) {
  const std::string object = R"({"id":"1","accessKey":"k","url":"/r/1"})";
  // An object longer than 8,192 bytes is cut, so it cannot be decoded.
  {
    LocalSite site;
    JsonValue fault = {{"body", R"({"id":"1","accessKey":"k","url":"/r/1","pad":")" + std::string(9000, 'x') + "\"}"}};
    site.fault("POST /api/diagnostics", encodeJsonValue(fault).value());
    App app(siteSettings(Mode::Scan, site.url()), StageTable{}, defaultRemoteServices());
    EXPECT_EQ(app.uploadAndOpen(smallReport()).error().text(), "upload returned an unexpected response");
  }
  // A short object followed by blanks up to 20,000 bytes is whole within them.
  {
    LocalSite site;
    JsonValue fault = {{"body", object}, {"bodyBytes", 20000}};
    site.fault("POST /api/diagnostics", encodeJsonValue(fault).value());
    App app(siteSettings(Mode::Scan, site.url()), StageTable{}, defaultRemoteServices());
    const Result<std::string> url = app.uploadAndOpen(smallReport());
    ASSERT_FALSE(url.error()) << url.error().text();
    EXPECT_EQ(url.value(), site.url() + "/r/1?key=k");
  }
}

TEST_F(Upload, NoResponseIsAnUploadFailure) {
  const unsigned short port = test::closedLoopbackPort();
  App app(siteSettings(Mode::Scan, "http://127.0.0.1:" + std::to_string(port)), StageTable{},
          defaultRemoteServices());
  const Result<std::string> url = app.uploadAndOpen(smallReport());
  const std::string prefix = "upload failed: Post \"http://127.0.0.1:" + std::to_string(port) + "/api/diagnostics\": ";
  EXPECT_EQ(url.error().text().substr(0, prefix.size()), prefix) << url.error().text();
  EXPECT_EQ(logMessages(stateOf(app), "repair"),
            std::vector<std::string>{"Upload failed: " + url.error().text().substr(15)});
}

TEST_F(Upload, AnAddressNoRequestCanGoToLeavesTheStatusAlone) {
  App app(siteSettings(Mode::Scan, "ftp://127.0.0.1:9"), StageTable{}, defaultRemoteServices());
  const Result<std::string> url = app.uploadAndOpen(smallReport());
  EXPECT_TRUE(url.error());
  EXPECT_FALSE(url.error().text().starts_with("upload failed")) << url.error().text();
  EXPECT_FALSE(stateOf(app).contains("repairStatus"));
  EXPECT_TRUE(logMessages(stateOf(app), "repair").empty());
}

TEST_F(Upload, TheTimeLimitEndsASlowSite) {
  auto t = test::fastRemoteTimings();
  t.uploadLimit = 300ms;
  LocalSite site;
  site.fault("POST /api/diagnostics", R"({"delayMs": 5000})");
  App app(siteSettings(Mode::Scan, site.url(), true, t), StageTable{}, defaultRemoteServices());
  const Result<std::string> url = app.uploadAndOpen(smallReport());
  EXPECT_NE(url.error().text().find("timed out after 300ms"), std::string::npos) << url.error().text();
  EXPECT_EQ(stateOf(app)["repairStatus"], "upload-failed");
}

TEST_F(Upload, AnAppWithoutSitesPublishesNothing) {
  LocalSite site;
  App app(siteSettings(Mode::Scan, site.url()));
  const Result<std::string> url = app.uploadAndOpen(smallReport());
  EXPECT_EQ(url.error().text(), "this agent has no site to upload to");
  EXPECT_TRUE(site.requestsFor("POST /api/diagnostics").empty());
  EXPECT_FALSE(stateOf(app).contains("repairStatus"));
  // Not claimed for good: the next try is refused the same way, not as "in progress".
  EXPECT_EQ(app.uploadAndOpen(smallReport()).error().text(), "this agent has no site to upload to");
}

TEST_F(Upload, OneUploadAtATimeAndNoNewRunMeanwhile) {
  LocalSite site;
  site.fault("POST /api/diagnostics", R"({"delayMs": 800, "times": 1})");
  App app(siteSettings(Mode::Scan, site.url()), test::allStages(test::fixedStage(StageStatus::Done, 90)),
          defaultRemoteServices());
  auto first = std::async(std::launch::async, [&] { return app.uploadAndOpen(smallReport()); });
  ASSERT_TRUE(site.waitForRequest("POST /api/diagnostics"));
  EXPECT_EQ(app.uploadAndOpen(smallReport()).error().text(), "upload already in progress");
  EXPECT_EQ(app.start().text(), "wait for the previous report upload to finish");
  const Result<std::string> done = first.get();
  EXPECT_FALSE(done.error()) << done.error().text();
  EXPECT_EQ(site.requestsFor("POST /api/diagnostics").size(), 1u);
}

TEST_F(Upload, OpensThePageInTheBrowserUnlessToldNotTo) {
  LocalSite site;
  test::FakeTools tools;
  test::ScopedEnv record("VELTO_ECHO_ARGS_FILE", tools.dir().file("launched.txt"));
#ifdef _WIN32
  tools.add(VELTO_ECHO_ARGS, "rundll32.exe");
  const std::string before = "url.dll,FileProtocolHandler\n";
#else
  tools.add(VELTO_ECHO_ARGS, "xdg-open");
  const std::string before;
#endif
  tools.add(VELTO_FAKE_POWERSHELL, "powershell.exe");
  {
    App quiet(siteSettings(Mode::Benchmark, site.url(), true), StageTable{}, defaultRemoteServices());
    ASSERT_FALSE(quiet.uploadAndOpen(smallReport("benchmark")).error());
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(test::readFile(tools.dir().file("launched.txt")).has_value());
  App app(siteSettings(Mode::Benchmark, site.url(), false), StageTable{}, defaultRemoteServices());
  const Result<std::string> url = app.uploadAndOpen(smallReport("benchmark"));
  ASSERT_FALSE(url.error());
  ASSERT_TRUE(eventually([&] { return test::readFile(tools.dir().file("launched.txt")).has_value(); }));
  EXPECT_EQ(test::readFile(tools.dir().file("launched.txt")), before + url.value() + "\n");
}

// --- A finished run's own upload -----------------------------------------------------

// Runs of a scan App whose stages finish at once, saving their reports in a folder of
// the test's own and uploading them to the site stand-in.
class RunUpload : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& p : saved_) std::filesystem::remove(p);
  }

  void keepReportPath(App& app) {
    const JsonValue s = stateOf(app);
    if (s.contains("reportPath")) saved_.push_back(std::filesystem::u8path(s["reportPath"].get<std::string>()));
  }

  /// Destroys the App on a thread of its own. A destructor that has not returned
  /// after `limit` ends the whole test program: a hang fails instead of blocking.
  static void destroyWithin(std::unique_ptr<App> app, std::chrono::seconds limit) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([app = std::move(app), done]() mutable {
      app.reset();
      done->set_value();
    }).detach();
    if (finished.wait_for(limit) != std::future_status::ready) {
      std::fprintf(stderr, "FATAL: ~App has not returned after %lld s\n", static_cast<long long>(limit.count()));
      std::fflush(stderr);
      std::_Exit(3);
    }
  }

  test::TempDir config_;
  test::ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.text()};
  test::ScopedEnv appData_{"APPDATA", config_.text()};
  std::unique_ptr<test::FakeTools> tools_ = test::FakeTools::withPowerShell();
  LocalSite site_;
  std::vector<std::filesystem::path> saved_;
};

TEST_F(RunUpload, AStartRightAfterARunEndsWaitsForThatRunsUpload) {
  App app(siteSettings(Mode::Scan, site_.url()), test::allStages(test::fixedStage(StageStatus::Done, 90)),
          defaultRemoteServices());
  // A start in the moment between the end of the run and the beginning of its upload.
  std::promise<Error> between;
  std::once_flag once;
  app.setBeforeRunUploadForTesting([&] { std::call_once(once, [&] { between.set_value(app.start()); }); });
  ASSERT_FALSE(app.start());
  std::future<Error> started = between.get_future();
  ASSERT_EQ(started.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(started.get().text(), "wait for the previous report upload to finish");

  // The first run's report is published and its address shown.
  ASSERT_TRUE(eventually([&] { return stateOf(app)["repairStatus"] == "waiting"; }, 20s));
  keepReportPath(app);
  auto received = site_.site().reports().received();
  ASSERT_EQ(received.size(), 1u);
  const std::string first = stateOf(app)["uploadUrl"];
  EXPECT_NE(first.find("/r/" + received[0].id), std::string::npos) << first;

  // The next run publishes its own report under its own address.
  ASSERT_FALSE(app.start());
  ASSERT_TRUE(eventually([&] { return site_.site().reports().received().size() == 2; }, 20s));
  ASSERT_TRUE(eventually([&] { return stateOf(app)["repairStatus"] == "waiting"; }, 20s));
  keepReportPath(app);
  received = site_.site().reports().received();
  const JsonValue state = stateOf(app);
  EXPECT_EQ(state["status"], "done");
  const std::string second = state["uploadUrl"];
  EXPECT_NE(second.find("/r/" + received[1].id), std::string::npos) << second;
  EXPECT_NE(second, first);
}

TEST_F(RunUpload, DestroyingTheAppAsARunsUploadBeginsStartsNoRepairChannel) {
  std::mutex mu;
  ContextPtr runCtx;
  const StageTable stages = test::allStages([&](StageHost&, const ContextPtr& ctx) {
    std::lock_guard lock(mu);
    runCtx = ctx;
    return Result<StageOutcome>(StageOutcome{StageStatus::Done, 90, "", std::nullopt, std::nullopt});
  });
  auto app = std::make_unique<App>(siteSettings(Mode::Scan, site_.url()), stages, defaultRemoteServices());
  // The run has passed its last check when the App starts going: its upload then
  // goes ahead during the destruction.
  std::promise<void> uploadBegins;
  app->setBeforeRunUploadForTesting([&] {
    ContextPtr ctx;
    {
      std::lock_guard lock(mu);
      ctx = runCtx;
    }
    uploadBegins.set_value();
    while (!ctx->done()) ctx->waitFor(1h);  // until the destructor cancels the run
  });
  ASSERT_FALSE(app->start());
  ASSERT_EQ(uploadBegins.get_future().wait_for(20s), std::future_status::ready);
  keepReportPath(*app);
  destroyWithin(std::move(app), 20s);
  EXPECT_TRUE(site_.requestsFor("GET /api/agent/session").empty());
}

TEST_F(RunUpload, WithNoUploadTheReportStaysHereAndNoRepairChannelOpens) {
  for (const char* mode : {"scan", "benchmark"}) {
    SCOPED_TRACE(mode);
    Settings settings = siteSettings(*parseMode(mode), site_.url());
    settings.noUpload = true;
    App app(settings, test::allStages(test::fixedStage(StageStatus::Done, 90)), defaultRemoteServices());
    // The state says why from the start, and again in each run.
    EXPECT_EQ(stateOf(app)["repairStatus"], "upload-off");
    ASSERT_FALSE(app.start());
    EXPECT_EQ(stateOf(app)["repairStatus"], "upload-off");
    ASSERT_TRUE(eventually([&] { return stateOf(app)["status"] == "done"; }, 20s));
    keepReportPath(app);
    const JsonValue state = stateOf(app);
    EXPECT_EQ(state["repairStatus"], "upload-off");
    EXPECT_FALSE(state.contains("uploadUrl"));
    EXPECT_TRUE(state.contains("reportPath"));
    EXPECT_EQ(logMessages(state, "repair"),
              std::vector<std::string>{
                  "Uploads are turned off (-no-upload): the report stays on this PC and no repair channel opens."});
    EXPECT_FALSE(app.stateView().uploading);
    EXPECT_EQ(app.uploadAndOpen(app.currentReport()).error().text(), "uploads are turned off (-no-upload)");
    std::this_thread::sleep_for(300ms);  // a repair channel would have made its first lookup by now
    EXPECT_TRUE(site_.site().reports().received().empty());
    for (const char* route : {"POST /api/diagnostics", "POST /api/benchmark-runs", "GET /api/agent/session"})
      EXPECT_TRUE(site_.requestsFor(route).empty()) << route;
  }
}

TEST_F(RunUpload, AnUnattendedScanUploadsButOpensNoRepairChannel) {
  Settings settings = siteSettings(Mode::Scan, site_.url());
  settings.once = true;
  App app(settings, test::allStages(test::fixedStage(StageStatus::Done, 90)), defaultRemoteServices());
  ASSERT_FALSE(app.start());
  ASSERT_TRUE(eventually([&] { return stateOf(app)["repairStatus"] == "uploaded"; }, 20s));
  keepReportPath(app);
  EXPECT_FALSE(app.stateView().uploading);
  const JsonValue state = stateOf(app);
  EXPECT_EQ(site_.site().reports().received().size(), 1u);
  EXPECT_TRUE(state.contains("uploadUrl"));
  EXPECT_EQ(logMessages(state, "repair"),
            std::vector<std::string>{"Report uploaded. An unattended run (-once) opens no repair channel."});
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(site_.requestsFor("GET /api/agent/session").empty());
}

}  // namespace
}  // namespace velto
