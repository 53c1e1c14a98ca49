// The site stand-in itself: loopback-only binding, the speed and report routes, the
// report page's escaping, the fault switches and the admin routes.
#include "devsite/dev_site.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "devsite/report_page.h"
#include "support/http_test_client.h"
#include "platform/http_client.h"
#include "support/local_site.h"

namespace velto::devsite {
namespace {

using velto::platform::HttpClient;

TEST(DevSiteAddress, OnlyLoopbackAddressesAreServed) {
  for (const char* addr : {"127.0.0.1:0", "127.1.2.3:80", "localhost:8080", "[::1]:0"})
    EXPECT_TRUE(isLoopbackAddress(addr)) << addr;
  for (const char* addr : {"0.0.0.0:0", ":0", "10.0.0.1:80", "1.1.1.1:443", "128.0.0.1:80", "127.0.0:80",
                           "127.0.0.256:80", "example.com:80", "127.0.0.1.example:80", "127.0.0.1", "[::]:0"})
    EXPECT_FALSE(isLoopbackAddress(addr)) << addr;

  test::TempDir data;
  for (const char* addr : {"0.0.0.0:0", ":0", "192.0.2.1:0"}) {
    DevSite site({data.text(), "", 2, ""});
    EXPECT_EQ(site.start(addr), Error(std::string("devsite serves loopback only, not ") + addr));
  }
}

class DevSiteTest : public ::testing::Test {
 protected:
  test::LocalSite site;
  HttpClient client;
};

TEST_F(DevSiteTest, SpeedDownloadSendsTheBytesAsked) {
  const auto r = client.get(Context::background(), site.url() + "/api/speed?bytes=200001");
  ASSERT_FALSE(r.error) << r.error.text();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), 200'001u);
  const auto none = client.get(Context::background(), site.url() + "/api/speed?bytes=0");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "");
  for (const char* bad : {"", "?bytes=", "?bytes=-1", "?bytes=1e6", "?bytes=99999999999", "?bytes=1073741825"}) {
    const auto r2 = client.get(Context::background(), site.url() + "/api/speed" + bad);
    EXPECT_EQ(r2.status, 400) << bad;
  }
}

TEST_F(DevSiteTest, UnknownPathsAndMethods) {
  EXPECT_EQ(client.get(Context::background(), site.url() + "/api/nothing").status, 404);
  EXPECT_EQ(client.post(Context::background(), site.url() + "/r/0123456789abcdef", "text/plain", "").status, 405);
  EXPECT_EQ(client.get(Context::background(), site.url() + "/r/..%2f..%2fetc%2fpasswd").status, 404);
  EXPECT_EQ(client.get(Context::background(), site.url() + "/r/0123456789abcdef").status, 404);
}

TEST_F(DevSiteTest, ReportsAreStoredAndShownEscaped) {
  const std::string report =
      R"({"kind":"scan","id":"r-1","hostname":"<script>alert('x')</script>","overall":{"percent":71,"grade":"B",)"
      R"("verdict":"Fair & \"fine\""},"stages":[{"title":"Network","status":"done","score":90,"summary":"<b>fast</b>"}]})";
  const auto posted = client.post(Context::background(), site.url() + "/api/diagnostics", "application/json", report);
  ASSERT_FALSE(posted.error) << posted.error.text();
  ASSERT_EQ(posted.status, 201) << posted.body;
  const Result<JsonValue> reply = parseJsonDocument(posted.body);
  ASSERT_FALSE(reply.error());
  const std::string id = reply.value()["id"];
  const std::string key = reply.value()["accessKey"];
  EXPECT_TRUE(ReportStore::validId(id));
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(reply.value()["url"], "/r/" + id);

  // Kept byte for byte in the data folder.
  const std::optional<StoredReport> stored = site.site().reports().load(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->json, report);
  EXPECT_EQ(stored->kind, "diagnostics");
  EXPECT_TRUE(std::filesystem::exists(site.site().reports().dir() / (id + ".json")));

  EXPECT_EQ(client.get(Context::background(), site.url() + "/r/" + id).status, 403) << "the key is needed";
  EXPECT_EQ(client.get(Context::background(), site.url() + "/r/" + id + "?key=wrong").status, 403);
  const auto page = client.get(Context::background(), site.url() + "/r/" + id + "?key=" + key);
  ASSERT_EQ(page.status, 200);
  const std::string& html = page.body;
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(html.find("Fair &amp; &quot;fine&quot;"), std::string::npos);
  EXPECT_NE(html.find("&lt;b&gt;fast&lt;/b&gt;"), std::string::npos);
}

TEST_F(DevSiteTest, BenchmarkRunsHaveNoKey) {
  const auto posted =
      client.post(Context::background(), site.url() + "/api/benchmark-runs", "application/json; charset=utf-8", "{}");
  ASSERT_EQ(posted.status, 201) << posted.body;
  const JsonValue reply = parseJsonDocument(posted.body).value();
  EXPECT_FALSE(reply.contains("accessKey"));
  EXPECT_EQ(client.get(Context::background(), site.url() + jsonText(reply["url"])).status, 200);
}

TEST_F(DevSiteTest, ReportsMustBeJsonObjects) {
  const std::string url = site.url() + "/api/diagnostics";
  EXPECT_EQ(client.post(Context::background(), url, "text/plain", "{}").status, 415);
  EXPECT_EQ(client.post(Context::background(), url, "application/json", "{").status, 400);
  EXPECT_EQ(client.post(Context::background(), url, "application/json", "[1]").status, 400);
}

TEST_F(DevSiteTest, FaultsChangeAnswersAndCountDown) {
  site.fault("POST /api/diagnostics", R"({"status": 500, "body": "busy", "times": 1})");
  const std::string url = site.url() + "/api/diagnostics";
  const auto first = client.post(Context::background(), url, "application/json", "{}");
  EXPECT_EQ(first.status, 500);
  EXPECT_EQ(first.body, "busy");
  EXPECT_EQ(client.post(Context::background(), url, "application/json", "{}").status, 201);

  // An oversized reply: the JSON reply padded with blanks to 20,000 bytes.
  site.fault("POST /api/benchmark-runs", R"({"bodyBytes": 20000})");
  const auto big = client.post(Context::background(), site.url() + "/api/benchmark-runs", "application/json", "{}");
  ASSERT_EQ(big.body.size(), 20'000u);
  EXPECT_EQ(big.body.rfind("{\"id\":", 0), 0u);
  EXPECT_EQ(big.body.back(), ' ');
}

TEST_F(DevSiteTest, AdminRoutesSetFaultsAndListRequests) {
  const auto set = client.post(Context::background(), "http://" + site.address() + "/_admin/faults",
                               "application/json", R"({"GET /api/speed": {"status": 503}})");
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(client.get(Context::background(), site.url() + "/api/speed?bytes=1").status, 503);

  const auto bad = client.post(Context::background(), "http://" + site.address() + "/_admin/faults",
                               "application/json", R"({"GET /api/speed": {"stauts": 503}})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "faults: GET /api/speed: unknown fault member \"stauts\"\n");
  for (const char* faultText : {R"({"GET": {}})", R"({"get /x": {}})", R"({"GET /x": {"status": 99}})",
                           R"({"GET /x": {"delayMs": 1.5}})", R"({"GET /x": {"cut": 1}})", "[]"}) {
    EXPECT_EQ(client.post(Context::background(), "http://" + site.address() + "/_admin/faults", "application/json", faultText)
                  .status,
              400)
        << faultText;
  }
  EXPECT_EQ(client.get(Context::background(), site.url() + "/api/speed?bytes=1").status, 503)
      << "a refused table changes nothing";

  const auto listed = client.get(Context::background(), "http://" + site.address() + "/_admin/requests");
  ASSERT_EQ(listed.status, 200);
  const JsonValue requests = parseJsonDocument(listed.body).value();
  ASSERT_EQ(requests.size(), 2u) << "admin calls are not listed";
  EXPECT_EQ(requests[0]["route"], "GET /api/speed");
  EXPECT_EQ(requests[0]["query"], "bytes=1");
  EXPECT_EQ(requests[0]["status"], 503);

  EXPECT_EQ(client.send(Context::background(), {"DELETE", "http://" + site.address() + "/_admin/faults", {}, "", platform::kWholeBody})
                .status,
            200);
  EXPECT_EQ(client.get(Context::background(), site.url() + "/api/speed?bytes=1").status, 200);
}

TEST_F(DevSiteTest, AdminRoutesRefuseOtherHostNames) {
  testing::TestConnection c;
  ASSERT_TRUE(c.connect(site.site().port()));
  ASSERT_TRUE(c.send("GET /_admin/faults HTTP/1.1\r\nHost: attacker.example\r\n\r\n"));
  const auto r = c.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
}

TEST(ReportPage, EscapesEveryValue) {
  EXPECT_EQ(htmlEscape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&#39;");
  StoredReport r;
  r.id = "0123456789abcdef";
  r.kind = "diagnostics";
  r.json = "not json <img src=x onerror=alert(1)>";
  const std::string page = reportPage(r);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_NE(page.find("not json &lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
}

}  // namespace
}  // namespace velto::devsite
