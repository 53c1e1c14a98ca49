// The agent's HTTP client against the site stand-in on loopback: statuses and
// bodies, header fields, body limits, error texts, time limits, cancellation in
// every phase, redirects, and use from several threads at once.
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/local_site.h"
#include "support/loopback.h"

namespace velto::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::isLoopbackTarget(site.url())); }

  // Extra routes of this test: a redirect, and an echo of the request's fields.
  test::LocalSite site{"", [](devsite::DevSite& s) {
                         s.routes().add("GET", "/test/redirect", {}, [](const devsite::SiteRequest&) {
                           devsite::Answer a = devsite::textAnswer(302, "moved");
                           a.headers.emplace_back("Location", "/api/speed?bytes=5");
                           return a;
                         });
                         devsite::RouteOptions body;
                         body.readsBody = true;
                         s.routes().add("PUT", "/test/echo", body, [](const devsite::SiteRequest& r) {
                           devsite::Answer a;
                           a.body = r.method + " " + r.header("X-Test") + " " + r.body;
                           return a;
                         });
                       }};
};

TEST_F(HttpClientTest, GetReturnsStatusAndWholeBody) {
  const HttpClient client;
  const auto r = client.get(Context::background(), site.url() + "/api/speed?bytes=300000");
  ASSERT_FALSE(r.error) << r.error.text();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), 300'000u);
  EXPECT_FALSE(r.truncated);
}

TEST_F(HttpClientTest, AnyStatusIsAResponseNotAnError) {
  site.fault("GET /api/speed", R"({"status": 404, "body": "nothing here"})");
  site.fault("POST /api/speed", R"({"status": 204})");
  const HttpClient client;
  const auto got = client.get(Context::background(), site.url() + "/api/speed?bytes=10");
  ASSERT_FALSE(got.error) << got.error.text();
  EXPECT_EQ(got.status, 404);
  EXPECT_EQ(got.body, "nothing here");
  const auto posted = client.post(Context::background(), site.url() + "/api/speed", "text/plain", "abc");
  ASSERT_FALSE(posted.error) << posted.error.text();
  EXPECT_EQ(posted.status, 204);
  EXPECT_EQ(posted.body, "");
}

TEST_F(HttpClientTest, PostSendsBodyHeadersAndContentType) {
  const HttpClient client;
  const std::string body(2 * 1024 * 1024 + 7, 'b');
  const auto r = client.post(Context::background(), site.url() + "/api/speed", "application/octet-stream", body,
                             {{"X-Report-Id", "r1"}, {"Authorization", "Bearer t0k"}});
  ASSERT_FALSE(r.error) << r.error.text();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"received":2097159})");
  const auto seen = site.requestsFor("POST /api/speed");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].contentType, "application/octet-stream");
  EXPECT_EQ(seen[0].bodyBytes, body.size());
  EXPECT_EQ(headerValue(seen[0].headers, "x-report-id"), "r1");
  EXPECT_EQ(headerValue(seen[0].headers, "Authorization"), "Bearer t0k");
  EXPECT_EQ(headerValue(seen[0].headers, "Expect"), "") << "no 100-continue pause";

  HttpClientRequest put;
  put.method = "PUT";
  put.url = site.url() + "/test/echo";
  put.headers = {{"X-Test", "yes"}};
  put.body = "payload";
  const auto echoed = client.send(Context::background(), put);
  ASSERT_FALSE(echoed.error) << echoed.error.text();
  EXPECT_EQ(echoed.body, "PUT yes payload");
}

TEST_F(HttpClientTest, ReadsAtMostTheBodyLimit) {
  const HttpClient client;
  const auto cut = client.get(Context::background(), site.url() + "/api/speed?bytes=5000000", {}, 8192);
  ASSERT_FALSE(cut.error) << cut.error.text();
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(cut.body.size(), 8192u);
  EXPECT_TRUE(cut.truncated);

  const auto exact = client.get(Context::background(), site.url() + "/api/speed?bytes=8192", {}, 8192);
  ASSERT_FALSE(exact.error) << exact.error.text();
  EXPECT_EQ(exact.body.size(), 8192u);
  EXPECT_FALSE(exact.truncated);
}

// A reply kept whole has a cap (1 MiB unless the request names another): one byte
// more is an error naming the cap, with the status kept. A counted body is read to
// its end and only its length kept.
TEST_F(HttpClientTest, KeptRepliesAreCappedAndCountedBodiesAreNotKept) {
  struct Case {
    const char* name;
    std::string method;
    std::uint64_t siteBytes;  // what the site sends
    BodyUse use;
    std::size_t limit;
    std::string error;  // the reason after the method and URL; empty for none
    std::size_t kept;
    std::uint64_t counted;
  };
  const std::string overDefault = "reply body over 1048576 bytes";
  const std::vector<Case> cases = {
      {"GET, exactly the default cap", "GET", 1048576, BodyUse::kKeep, kReplyLimit, "", 1048576, 1048576},
      {"GET, one byte over the default cap", "GET", 1048577, BodyUse::kKeep, kReplyLimit, overDefault, 0, 0},
      {"GET, far over the default cap", "GET", 1u << 30, BodyUse::kKeep, kReplyLimit, overDefault, 0, 0},
      {"POST reply over the default cap", "POST", 2097152, BodyUse::kKeep, kReplyLimit, overDefault, 0, 0},
      {"a cap of its own, met", "GET", 100, BodyUse::kKeep, 100, "", 100, 100},
      {"a cap of its own, passed", "GET", 101, BodyUse::kKeep, 100, "reply body over 100 bytes", 0, 0},
      {"the first bytes only", "GET", 5000000, BodyUse::kKeepFirst, 100, "", 100, 100},
      {"counted, not kept", "GET", 50000000, BodyUse::kCount, kReplyLimit, "", 0, 50000000},
      {"a counted POST reply", "POST", 3000000, BodyUse::kCount, 10, "", 0, 3000000},
  };
  const HttpClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string route = c.method + " /api/speed";
    site.fault(route, R"({"bodyBytes": )" + std::to_string(c.siteBytes) + "}");
    HttpClientRequest request;
    request.method = c.method;
    request.url = site.url() + (c.method == "GET" ? "/api/speed?bytes=1" : "/api/speed");
    request.body = c.method == "GET" ? "" : "x";
    request.bodyUse = c.use;
    request.maxBodyBytes = c.limit;
    const auto r = client.send(Context::background(), request);
    EXPECT_EQ(r.status, 200);
    if (c.error.empty()) {
      EXPECT_FALSE(r.error) << r.error.text();
      EXPECT_EQ(r.bodyBytes, c.counted);
    } else {
      EXPECT_EQ(r.error.text(), methodTitle(c.method) + " \"" + request.url + "\": " + c.error);
    }
    EXPECT_EQ(r.body.size(), c.kept);
    EXPECT_EQ(r.truncated, c.use == BodyUse::kKeepFirst);
    site.site().faults().clear();
  }

  // The shorthand calls keep a reply whole up to the default cap.
  site.fault("GET /api/speed", R"({"bodyBytes": 1048577})");
  EXPECT_EQ(client.get(Context::background(), site.url() + "/api/speed?bytes=1").error.text(),
            "Get \"" + site.url() + "/api/speed?bytes=1\": " + overDefault);
}

TEST_F(HttpClientTest, ACountedBodyCutShortKeepsItsCount) {
  site.fault("GET /api/speed", R"({"cut": true})");
  HttpClientRequest request;
  request.url = site.url() + "/api/speed?bytes=1000000";
  request.bodyUse = BodyUse::kCount;
  const auto r = HttpClient().send(Context::background(), request);
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(contains(r.error.text(), "unexpected end of body")) << r.error.text();
  EXPECT_EQ(r.bodyBytes, 500'000u) << "the site sends half of what it announced";
  EXPECT_TRUE(r.body.empty());
}

TEST_F(HttpClientTest, RedirectsAreNotFollowed) {
  const HttpClient client;
  const auto r = client.get(Context::background(), site.url() + "/test/redirect");
  ASSERT_FALSE(r.error) << r.error.text();
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.body, "moved\n");
  EXPECT_TRUE(site.requestsFor("GET /api/speed").empty());
}

TEST_F(HttpClientTest, ErrorsNameMethodUrlAndReason) {
  const HttpClient client;
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort()) + "/api/speed?bytes=10";
  const auto refused = client.get(Context::background(), closed);
  ASSERT_TRUE(refused.error);
  const std::string prefix = "Get \"" + closed + "\": ";
  EXPECT_TRUE(startsWith(refused.error.text(), prefix)) << refused.error.text();
#ifndef _WIN32
  EXPECT_EQ(refused.error.text(), prefix + "connection refused");
#endif
  const auto posted = client.post(Context::background(), closed, "text/plain", "x");
  EXPECT_TRUE(startsWith(posted.error.text(), "Post \"" + closed + "\": ")) << posted.error.text();

  const auto scheme = client.get(Context::background(), "ftp://127.0.0.1/file");
  EXPECT_EQ(scheme.error.text(), "Get \"ftp://127.0.0.1/file\": unsupported protocol scheme");

  const auto injected = client.get(Context::background(), site.url() + "/api/speed?bytes=1", {{"X-A", "1\r\nX-B: 2"}});
  EXPECT_TRUE(contains(injected.error.text(), "invalid header field \"X-A\"")) << injected.error.text();
  EXPECT_TRUE(site.requestsFor("GET /api/speed").empty()) << "nothing is sent for a refused header";
}

TEST_F(HttpClientTest, ABodyCutShortIsAnError) {
  site.fault("GET /api/speed", R"({"cut": true})");
  const HttpClient client;
  const auto r = client.get(Context::background(), site.url() + "/api/speed?bytes=1000000");
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(contains(r.error.text(), "unexpected end of body")) << r.error.text();
  EXPECT_EQ(r.status, 200) << "the status line had arrived";
}

TEST_F(HttpClientTest, TheOverallTimeLimitCoversEveryPhase) {
  HttpClientOptions options;
  options.timeout = 700ms;
  const HttpClient client(options);
  for (const char* fault : {R"({"delayMs": 20000})", R"({"stallMs": 20000})"}) {
    SCOPED_TRACE(fault);
    site.fault("GET /api/speed", fault);
    const auto start = Clock::now();
    const auto r = client.get(Context::background(), site.url() + "/api/speed?bytes=1000000");
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(contains(r.error.text(), "timed out after 700ms")) << r.error.text();
    EXPECT_EQ(r.error.code(), ErrorCode::kTimedOut);
    EXPECT_LT(Clock::now() - start, 10s);
  }
}

TEST_F(HttpClientTest, CancellationEndsATransferInEveryPhase) {
  const HttpClient client;
  for (const char* fault : {R"({"delayMs": 30000})", R"({"stallMs": 30000})"}) {
    SCOPED_TRACE(fault);
    site.site().clearRequests();
    site.fault("GET /api/speed", fault);
    auto [ctx, cancel] = Context::withCancel(Context::background());
    const auto start = Clock::now();
    auto call = std::async(std::launch::async, [&client, ctx = ctx, url = site.url()] {
      return client.get(ctx, url + "/api/speed?bytes=1000000");
    });
    ASSERT_TRUE(site.waitForRequest("GET /api/speed"));
    std::this_thread::sleep_for(200ms);
    cancel();
    ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
    EXPECT_LT(Clock::now() - start, 15s) << "well under the 30 s pause";
    const auto r = call.get();
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(contains(r.error.text(), ": context canceled")) << r.error.text();
    EXPECT_EQ(r.error.code(), ErrorCode::kCancelled);
  }

  auto [ended, cancel] = Context::withCancel(Context::background());
  cancel();
  site.site().clearRequests();
  const auto r = client.get(ended, site.url() + "/api/speed?bytes=10");
  EXPECT_EQ(r.error.text(), "Get \"" + site.url() + "/api/speed?bytes=10\": context canceled");
  EXPECT_TRUE(site.requestsFor("GET /api/speed").empty()) << "an ended context sends nothing";
}

TEST_F(HttpClientTest, OneClientServesSeveralThreadsAtOnce) {
  const HttpClient client;
  constexpr int kThreads = 6;
  constexpr int kEach = 4;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::size_t n = 100'000 + static_cast<std::size_t>(t) * 1000 + static_cast<std::size_t>(i);
        const auto r = client.get(Context::background(), site.url() + "/api/speed?bytes=" + std::to_string(n));
        if (!r.error && r.status == 200 && r.body.size() == n) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), kThreads * kEach);
}

TEST(HttpClientText, ErrorWording) {
  EXPECT_EQ(methodTitle("GET"), "Get");
  EXPECT_EQ(methodTitle("post"), "Post");
  EXPECT_EQ(durationText(60s), "60s");
  EXPECT_EQ(durationText(700ms), "700ms");
  EXPECT_EQ(durationText(1500ms), "1.5s");
  EXPECT_EQ(errorReason("Connection refused."), "connection refused");
  EXPECT_EQ(errorReason("  SSL certificate problem: self-signed certificate\r\n"),
            "SSL certificate problem: self-signed certificate");
  EXPECT_EQ(errorReason("A"), "A");
}

}  // namespace
}  // namespace velto::platform
