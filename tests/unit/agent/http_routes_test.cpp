// The local API driven over a loopback socket: the real server, the real route
// table and a real App whose stages are replaced, so no workload ever runs.
#include <gtest/gtest.h>

#include "api/routes.h"
#include "base/build_config.h"
#include "base/json_value.h"
#include "base/site_url.h"
#include "core/catalogue.h"
#include "support/http_test_client.h"
#include "remote/remote_services.h"
#include "server/http_server.h"
#include "server/origin_policy.h"
#include "support/app_fixture.h"
#include "support/stage_table_fixture.h"
#include "support/test_process.h"

namespace velto {
namespace {

using namespace std::chrono_literals;
using testing::TestConnection;
using testing::TestResponse;

Settings loopbackSettings(Mode mode) {
  Settings s;
  s.mode = mode;
  s.site = "http://127.0.0.1:9";
  s.benchmarkSite = "http://127.0.0.1:9";
  s.latencyTarget = "127.0.0.1:9";
  s.noOpen = true;
  return s;
}

// Every stage waits for the run's cancellation, so a started run stays running.
StageTable heldStages() {
  return test::allStages([](StageHost&, const ContextPtr& ctx) {
    ctx->waitFor(60s);
    return Result<StageOutcome>(StageOutcome{StageStatus::Done, 50, "held", std::nullopt, std::nullopt});
  });
}

struct Agent {
  explicit Agent(Mode mode = Mode::Benchmark, HttpServerOptions options = {})
      : Agent(loopbackSettings(mode), options) {}
  explicit Agent(const Settings& settings, HttpServerOptions options = {})
      : app(settings, heldStages(), defaultRemoteServices()), server(options) {
    const Error e = server.listen("127.0.0.1:0");
    EXPECT_FALSE(e) << e.text();
    page = "http://127.0.0.1:" + std::to_string(server.port());
    server.serve(std::make_shared<Routes>(app, siteOrigin(build::kRepairSite), "", page));
  }
  unsigned short port() const { return server.port(); }
  TestResponse get(std::string_view path, const std::vector<std::string>& headers = {}) {
    return testing::request(port(), "GET", path, headers);
  }
  TestResponse post(std::string_view path, std::string_view body = {}, const std::vector<std::string>& headers = {}) {
    return testing::request(port(), "POST", path, headers, body);
  }
  std::string status() { return parseJsonDocument(app.snapshotJSON()).value().value("status", ""); }

  App app;  // outlives the server, whose routes refer to it
  HttpServer server;
  std::string page;  // the origin of this agent's own page
};

void expectTextError(const TestResponse& r, int status, const std::string& message) {
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.body, message + "\n");
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
}

std::shared_ptr<const Report> fakeReport(const std::string& kind, const std::string& id) {
  auto report = std::make_shared<Report>();
  report->kind = kind;
  report->id = id;
  report->createdAt = "2026-03-01T09:15:02Z";
  report->platform = "Windows amd64";
  return report;
}

TEST(HttpRoutes, OriginPolicy) {
  Agent agent;
  const std::string site = siteOrigin(build::kRepairSite);
  ASSERT_TRUE(site.starts_with("https://")) << site;
  struct Case {
    std::string origin;  // "" sends no Origin header
    std::string path;
    bool allowed;
  };
  const Case cases[] = {
      {"https://elsewhere.example", "/", false},
      {"https://elsewhere.example", "/healthz", false},
      {"http://127.0.0.1", "/healthz", false},  // no port, so no colon after the host
      {"http://localhost", "/healthz", false},
      {site + ".elsewhere.example", "/healthz", false},
      {"http://" + site.substr(8), "/healthz", false},  // the repair site over plain http
      {"null", "/api/state", false},
      {"", "/healthz", true},
      {"http://localhost:3000", "/healthz", true},
      {"http://127.0.0.1:8080", "/", true},
      {site, "/api/state", true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> headers;
    if (!c.origin.empty()) headers.push_back("Origin: " + c.origin);
    const TestResponse r = agent.get(c.path, headers);
    const std::string where = c.origin + " " + c.path;
    if (!c.allowed) {
      expectTextError(r, 403, "origin not allowed");
      EXPECT_FALSE(r.hasHeader("Access-Control-Allow-Origin")) << where;
      EXPECT_FALSE(r.hasHeader("Access-Control-Allow-Methods")) << where;
      continue;
    }
    EXPECT_EQ(r.status, 200) << where;
    EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS") << where;
    EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "Content-Type") << where;
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << where;
    if (c.origin.empty()) {
      for (const char* h : {"Access-Control-Allow-Origin", "Vary", "Access-Control-Allow-Private-Network"})
        EXPECT_FALSE(r.hasHeader(h)) << where << " " << h;
    } else {
      EXPECT_EQ(r.header("Access-Control-Allow-Origin"), c.origin) << where;
      EXPECT_EQ(r.header("Vary"), "Origin") << where;
      EXPECT_EQ(r.header("Access-Control-Allow-Private-Network"), "true") << where;
    }
  }
}

TEST(HttpRoutes, HostMustNameThisMachineByAddress) {
  struct Case {
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {"", true},
      {"127.0.0.1:12398", true},
      {"127.0.0.1", true},
      {"localhost:12398", true},
      {"LocalHost", true},
      {"[::1]:12398", true},
      {"192.168.1.20:12398", true},
      {"agent-pc:12398", true},  // the host of the listening address below
      {"Agent-PC", true},
      {"rebound.example:12398", false},
      {"rebound.example", false},
      {"127.0.0.1.rebound.example:12398", false},
      {"1.2.3:80", false},
      {"256.1.1.1:80", false},
      {"a:b:c", false},
      {"[::1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(hostAllowed(c.host, "agent-pc"), c.allowed) << c.host;
  EXPECT_EQ(hostName("agent-pc:12398"), "agent-pc");
  EXPECT_EQ(hostName("[::1]:80"), "::1");
  EXPECT_EQ(hostName("localhost"), "localhost");

  // The agent's own page as a browser names it in Origin (RFC 6454: the host in lower
  // case, an IPv6 literal in brackets, no port when it is the scheme's default).
  EXPECT_EQ(pageOriginOf("127.0.0.1", 12398), "http://127.0.0.1:12398");
  EXPECT_EQ(pageOriginOf("LocalHost", 8080), "http://localhost:8080");
  EXPECT_EQ(pageOriginOf("::1", 12398), "http://[::1]:12398");
  EXPECT_EQ(pageOriginOf("127.0.0.1", 80), "http://127.0.0.1");
  EXPECT_EQ(pageOriginOf("", 12398), "http://127.0.0.1:12398");

  // A page whose domain was pointed at this machine sends its own name as Host and,
  // being same-origin to itself, no Origin on a GET: refused.
  Agent agent;
  agent.app.finishRun(fakeReport("benchmark", "id3"), {});
  TestConnection c;
  ASSERT_TRUE(c.connect(agent.port()));
  ASSERT_TRUE(c.send("GET /api/report HTTP/1.1\r\nHost: rebound.example:12398\r\n\r\n"));
  const auto refused = c.readResponse();
  ASSERT_TRUE(refused);
  expectTextError(*refused, 403, "host not allowed");
}

TEST(HttpRoutes, RefusedOriginAndPreflightStartNothing) {
  Agent agent;
  expectTextError(agent.post("/api/start", "", {"Origin: https://elsewhere.example"}), 403, "origin not allowed");

  const TestResponse r = testing::request(agent.port(), "OPTIONS", "/api/start", {"Origin: http://localhost:3000"});
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.body, "");
  EXPECT_FALSE(r.hasHeader("Content-Length"));
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "http://localhost:3000");
  EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(r.header("Access-Control-Allow-Private-Network"), "true");
  // A preflight to a path that has no route is answered the same way.
  EXPECT_EQ(testing::request(agent.port(), "OPTIONS", "/no/such/path").status, 204);
  EXPECT_EQ(agent.status(), "idle");
}

TEST(HttpRoutes, PostOnlyRoutesRefuseOtherMethods) {
  Agent agent(Mode::Scan);
  for (const char* path : {"/api/start", "/api/cancel", "/api/upload", "/api/display", "/api/audio"}) {
    for (const char* method : {"GET", "PUT", "DELETE"}) {
      SCOPED_TRACE(std::string(method) + " " + path);
      expectTextError(testing::request(agent.port(), method, path), 405, "POST required");
    }
  }
  EXPECT_EQ(agent.status(), "idle");
}

TEST(HttpRoutes, UnmatchedPathsAre404) {
  Agent benchmark;
  for (const char* path : {"/api/state/", "/index.html", "/api", "/healthz/", "//", "/api/audio"}) {
    SCOPED_TRACE(path);
    expectTextError(benchmark.get(path), 404, "404 page not found");
  }
  expectTextError(benchmark.post("/api/audio", R"({"heard":"both"})"), 404, "404 page not found");

  Agent scan(Mode::Scan);
  EXPECT_EQ(scan.post("/api/audio", R"({"heard":"both"})").body, R"({"ok":true})");
  ASSERT_TRUE(scan.app.hasAudio());
  EXPECT_EQ(scan.app.audioValue()->heard, "both");
}

TEST(HttpRoutes, PagesStateAndHealth) {
  Agent benchmark;
  const TestResponse page = benchmark.get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("Cache-Control"), "no-store");
  EXPECT_NE(page.body.find("Velto PC Benchmark"), std::string::npos);

  Agent scan(Mode::Scan);
  EXPECT_NE(scan.get("/").body.find("Velto PC Repair"), std::string::npos);

  const TestResponse state = benchmark.get("/api/state?ignored=1");
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(state.header("Content-Type"), "application/json");
  EXPECT_EQ(state.header("Cache-Control"), "no-store");
  EXPECT_EQ(state.body, benchmark.app.snapshotJSON());

  // Escaped paths are decoded before matching.
  EXPECT_EQ(benchmark.get("/api/%73tate").status, 200);

  const TestResponse health = benchmark.get("/healthz");
  EXPECT_EQ(health.header("Content-Type"), "application/json");
  EXPECT_EQ(health.body, R"({"ok":true})");
}

TEST(HttpRoutes, DisplayBodies) {
  Agent agent;
  // A fraction for an integer field is refused and nothing is stored.
  const TestResponse fractional = agent.post("/api/display", R"({"width":1920.5,"height":1080})");
  EXPECT_EQ(fractional.status, 400);
  EXPECT_EQ(fractional.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(fractional.body.ends_with("\n"));
  EXPECT_FALSE(agent.app.hasDisplay());

  for (const char* bad : {"", "not json", R"({"width":)", R"({"fps":"fast"})", "[1,2]"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(agent.post("/api/display", bad).status, 400);
    EXPECT_FALSE(agent.app.hasDisplay());
  }

  // Unknown keys are ignored, and so is whatever follows the first JSON value.
  const TestResponse ok =
      agent.post("/api/display", R"({"width":1920,"height":1080,"fps":59.9,"refreshHz":60,"extra":[1]} trailing)");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.header("Content-Type"), "application/json");
  EXPECT_EQ(ok.body, R"({"ok":true})");
  ASSERT_TRUE(agent.app.hasDisplay());
  EXPECT_EQ(agent.app.displayValue()->width, 1920);
  EXPECT_EQ(agent.app.displayValue()->fps, 59.9);
}

TEST(HttpRoutes, DisplayIntegersThatDoNotFitAreRefused) {
  for (const char* field : {"width", "height", "colorDepth"}) {
    for (const char* value : {"9223372036854775808", "-9223372036854775809", "1e30"}) {
      const std::string body = std::string("{\"") + field + "\":" + value + "}";
      SCOPED_TRACE(body);
      Agent agent;
      const TestResponse refused = agent.post("/api/display", body);
      EXPECT_EQ(refused.status, 400);
      EXPECT_NE(refused.body.find(std::string("into field \"") + field + "\" of type integer"), std::string::npos)
          << refused.body;
      EXPECT_FALSE(agent.app.hasDisplay());
    }
  }
  Agent agent;
  EXPECT_EQ(agent.post("/api/display", R"({"width":9223372036854775807,"height":-1080,"colorDepth":24})").status, 200);
  ASSERT_TRUE(agent.app.hasDisplay());
  EXPECT_EQ(agent.app.displayValue()->width, INT64_MAX);
  EXPECT_EQ(agent.app.displayValue()->height, -1080);
}

// A body of `size` bytes holding one JSON object that closes on its last byte.
std::string displayBodyOfSize(std::size_t size) {
  const std::string head = R"({"visibility":")";
  const std::string tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'v') + tail;
}

TEST(HttpRoutes, OnlyTheFirstMebibyteOfABodyIsRead) {
  Agent agent;
  // The value ends on the last byte that is read: accepted.
  EXPECT_EQ(agent.post("/api/display", displayBodyOfSize(kMaxBodyBytes)).status, 200);
  ASSERT_TRUE(agent.app.hasDisplay());
  EXPECT_EQ(agent.app.displayValue()->visibility.size(), kMaxBodyBytes - 17);

  // One byte more and the value does not end within the limit.
  Agent fresh;
  EXPECT_EQ(fresh.post("/api/display", displayBodyOfSize(kMaxBodyBytes + 1)).status, 400);
  EXPECT_FALSE(fresh.app.hasDisplay());

  // A small value followed by megabytes of anything: the rest is never looked at,
  // and the connection closes after the reply instead of reading it all.
  const TestResponse r = fresh.post("/api/display", R"({"width":800})" + std::string(3 * kMaxBodyBytes, '#'));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_EQ(fresh.app.displayValue()->width, 800);
  EXPECT_EQ(fresh.get("/healthz").status, 200);
}

TEST(HttpRoutes, PostedValuesStayBoundedInTheState) {
  Agent agent(Mode::Scan);
  // The largest answer the route reads whole, posted again and again: every post
  // adds a log row, and each row keeps 1,000 characters at most.
  const std::string heard(kMaxBodyBytes - 64, 'h');
  const std::string audio = R"({"heard":")" + heard + R"(","device":"d"})";
  // 2^200 (digits from Python's integers): a double whose exact decimal form is long.
  const std::string big = "1606938044258990275541962092341162602522202993782792835301376";
  const std::string display = R"({"fps":)" + big + R"(,"jitterMs":-)" + big + R"(,"refreshHz":1e30})";
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(agent.post("/api/audio", audio).status, 200);
    ASSERT_EQ(agent.post("/api/display", display).status, 200);
  }
  const std::string state = agent.app.snapshotJSON();
  EXPECT_LT(state.size(), std::size_t{1} << 20);
  const JsonValue log = parseJsonDocument(state).value()["log"];
  ASSERT_EQ(log.size(), 400u);
  // "Audio check: " and 986 characters of the answer make 999, then the ellipsis.
  const std::string audioRow = log[398]["message"];
  EXPECT_EQ(audioRow, "Audio check: " + std::string(986, 'h') + "\u2026");
  // A rate too large for an integer is held at the largest one, and the row keeps
  // every digit of the numbers.
  const std::string displayRow = log[399]["message"];
  EXPECT_EQ(displayRow, "Display timing: " + big + ".0 fps, -" + big + ".00 ms jitter, 9223372036854775807 Hz");
}

TEST(HttpRoutes, StartCancelAndRefusal) {
  Agent agent;
  const TestResponse started = agent.post("/api/start");
  EXPECT_EQ(started.status, 200);
  EXPECT_EQ(started.header("Content-Type"), "application/json");
  EXPECT_EQ(started.body, R"({"started":true})");
  EXPECT_EQ(agent.status(), "running");

  expectTextError(agent.post("/api/start"), 409, "a benchmark is already running");

  const TestResponse cancelled = agent.post("/api/cancel");
  EXPECT_EQ(cancelled.body, R"({"cancelled":true})");
  EXPECT_EQ(cancelled.header("Content-Type"), "application/json");
  // The run ends after its closing probes (the run conditions), which under Wine on
  // busy cores can take seconds.
  EXPECT_TRUE(test::eventually([&] { return agent.status() == "error"; })) << agent.status();
}

TEST(HttpRoutes, ReportDownload) {
  Agent benchmark;
  expectTextError(benchmark.get("/api/report"), 404, "no report yet");

  benchmark.app.finishRun(fakeReport("benchmark", "AbC123xyz_-0"), {});
  const TestResponse r = benchmark.get("/api/report");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Content-Disposition"), R"(attachment; filename="velto-pc-benchmark-AbC123xyz_-0.json")");
  ASSERT_TRUE(r.body.ends_with("}\n"));
  EXPECT_EQ(r.body.find('\n'), r.body.size() - 1);  // compact: the only line feed is the last byte
  EXPECT_EQ(parseJsonDocument(r.body).value()["id"], "AbC123xyz_-0");

  // The download name follows the agent's mode, not the report's kind.
  Agent scan(Mode::Scan);
  scan.app.finishRun(fakeReport("benchmark", "id1"), {});
  EXPECT_EQ(scan.get("/api/report").header("Content-Disposition"), R"(attachment; filename="velto-pc-repair-id1.json")");
}

TEST(HttpRoutes, UploadNeedsAReportAndReportsFailure) {
  Agent agent(Mode::Scan);
  expectTextError(agent.post("/api/upload"), 400, "run a scan first");

  // The repair site is a closed loopback port, so the upload fails.
  agent.app.finishRun(fakeReport("scan", "id2"), {});
  const TestResponse r = agent.post("/api/upload");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_GT(r.body.size(), 1u);
  EXPECT_TRUE(r.body.ends_with("\n"));
}

TEST(HttpRoutes, UploadIsRefusedWithNoUpload) {
  for (const char* mode : {"scan", "benchmark"}) {
    SCOPED_TRACE(mode);
    Settings settings = loopbackSettings(*parseMode(mode));
    settings.noUpload = true;
    Agent agent(settings);
    expectTextError(agent.get("/api/upload"), 405, "POST required");
    // Refused whether or not there is a report, and nothing reaches a site.
    expectTextError(agent.post("/api/upload"), 409, "uploads are turned off (-no-upload)");
    agent.app.finishRun(fakeReport(mode, "id3"), {});
    expectTextError(agent.post("/api/upload"), 409, "uploads are turned off (-no-upload)");
    EXPECT_EQ(parseJsonDocument(agent.app.snapshotJSON()).value()["repairStatus"], "upload-off");
  }
}

TEST(HttpRoutes, EventStreamSendsTheStateThenEachChange) {
  Agent agent;
  TestConnection c;
  ASSERT_TRUE(c.connect(agent.port()));
  ASSERT_TRUE(c.sendRequest("GET", "/api/events", {"Origin: " + agent.page}));
  const auto head = c.readHeader();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("Content-Type"), "text/event-stream");
  EXPECT_EQ(head->header("Cache-Control"), "no-store");
  EXPECT_EQ(head->header("Connection"), "keep-alive");
  EXPECT_EQ(head->header("X-Accel-Buffering"), "no");
  EXPECT_EQ(head->header("Access-Control-Allow-Origin"), agent.page);

  const auto first = c.readEvent();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->starts_with("data: ") && first->ends_with("}\n\n")) << *first;
  EXPECT_EQ(parseJsonDocument(first->substr(6)).value()["status"], "idle");

  // The first snapshot may be sent again if it raced with the subscription; the
  // change arrives right after it.
  agent.app.log("ok", "first change");
  auto next = c.readEvent();
  if (next && *next == *first) next = c.readEvent();
  ASSERT_TRUE(next);
  const JsonValue state = parseJsonDocument(next->substr(6)).value();
  ASSERT_TRUE(state["log"].is_array());
  EXPECT_EQ(state["log"].back()["message"], "first change");
}

TEST(HttpRoutes, EventStreamKeepAliveComment) {
  HttpServerOptions options;
  options.keepAlivePeriod = 150ms;
  Agent agent(Mode::Benchmark, options);
  TestConnection c;
  ASSERT_TRUE(c.connect(agent.port()));
  ASSERT_TRUE(c.sendRequest("GET", "/api/events"));
  ASSERT_TRUE(c.readHeader());
  ASSERT_TRUE(c.readEvent());
  EXPECT_EQ(c.readEvent(), ": keep-alive\n\n");
  EXPECT_EQ(c.readEvent(), ": keep-alive\n\n");
}

TEST(HttpRoutes, CancelIsAlwaysAllowed) {
  Agent agent;
  EXPECT_EQ(agent.post("/api/cancel").body, R"({"cancelled":true})");
  EXPECT_EQ(agent.status(), "idle");
}

}  // namespace
}  // namespace velto
