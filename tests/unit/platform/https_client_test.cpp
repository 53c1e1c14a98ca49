// HTTPS through the agent's client against a TLS server on loopback whose
// certificate no system store trusts: refused by default, accepted only when the
// test adds the server's CA through the test seam, and even then only for the
// right host name. Certificate checks are never switched off.
#include <gtest/gtest.h>

#include <memory>

#include "platform/http_client.h"
#include "support/tls_server.h"

namespace velto::platform {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class HttpsClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<test::TlsTestServer>(); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    if (!server_->error().empty()) GTEST_SKIP() << "no TLS test server: " << server_->error();
  }

  static std::string url(const std::string& host = "127.0.0.1") {
    return "https://" + host + ":" + std::to_string(server_->port()) + "/page";
  }

  static HttpClient trusting(const std::string& caFile) {
    HttpClientOptions options;
    options.timeout = std::chrono::seconds(20);
    options.extraCaFile = caFile;
    return HttpClient(options);
  }

  static std::unique_ptr<test::TlsTestServer> server_;
};

std::unique_ptr<test::TlsTestServer> HttpsClient::server_;

TEST_F(HttpsClient, AnUntrustedCertificateIsRefusedByDefault) {
  const HttpClient client;
  const auto r = client.get(Context::background(), url());
  ASSERT_TRUE(r.error) << "status " << r.status;
  EXPECT_TRUE(contains(r.error.text(), "Get \"" + url() + "\": tls: ")) << r.error.text();
  EXPECT_EQ(r.status, 0);
}

TEST_F(HttpsClient, TheServersCaAddedThroughTheSeamIsTrusted) {
  const HttpClient client = trusting(server_->caFile());
  const auto r = client.get(Context::background(), url());
  ASSERT_FALSE(r.error) << r.error.text();
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(contains(r.body, "s_server")) << r.body.substr(0, 200);
}

TEST_F(HttpsClient, AnUnrelatedCaDoesNotHelp) {
  const HttpClient client = trusting(server_->otherCaFile());
  const auto r = client.get(Context::background(), url());
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(contains(r.error.text(), ": tls: ")) << r.error.text();
}

TEST_F(HttpsClient, TheHostNameIsCheckedWithTheSeamToo) {
  // The certificate names 127.0.0.1 only; "localhost" reaches the same server.
  const HttpClient client = trusting(server_->caFile());
  const auto r = client.get(Context::background(), url("localhost"));
  ASSERT_TRUE(r.error) << "status " << r.status;
  EXPECT_TRUE(contains(r.error.text(), ": tls: ")) << r.error.text();
}

TEST_F(HttpsClient, AnUnreadableCaFileIsAnError) {
  const HttpClient client = trusting(server_->caFile() + ".missing");
  const auto r = client.get(Context::background(), url());
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(contains(r.error.text(), "reading extra CA certificate")) << r.error.text();
}

}  // namespace
}  // namespace velto::platform
