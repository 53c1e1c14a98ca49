// The HTTP server's request details (query, header fields), per-route body limits and
// bodies sent piece by piece: with an announced length, chunked, and cut short.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "support/http_test_client.h"
#include "server/http_server.h"

namespace velto {
namespace {

using namespace std::chrono_literals;
using testing::TestConnection;
using testing::TestResponse;

// Hands out the pieces it was given, then the end.
class ListSource : public BodySource {
 public:
  explicit ListSource(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  std::optional<std::string> next() override {
    std::lock_guard lock(mu_);
    if (at_ >= pieces_.size()) return std::nullopt;
    return pieces_[at_++];
  }

 private:
  std::mutex mu_;
  std::vector<std::string> pieces_;
  std::size_t at_ = 0;
};

class Routes : public RequestHandler {
 public:
  HttpReply handle(const HttpRequest& request) override {
    HttpReply reply;
    if (request.path == "/show") {
      reply.body = request.path + "|" + request.query + "|" + headerValue(request.headers, "X-Thing") + "|" +
                   std::to_string(request.headers.size());
    } else if (request.path == "/count") {
      reply.bodyLimit = 8u << 20;
      reply.withBody = [](std::string_view body) {
        HttpReply r;
        r.body = std::to_string(body.size());
        return r;
      };
    } else if (request.path == "/pieces") {
      reply.bodySource = std::make_shared<ListSource>(std::vector<std::string>{"ab", "", "cde", "f"});
      if (request.query == "length") reply.contentLength = 6;
      if (request.query == "short") reply.contentLength = 10;
      if (request.query == "long") reply.contentLength = 4;
    }
    return reply;
  }
};

struct Server {
  Server() {
    EXPECT_FALSE(server.listen("127.0.0.1:0"));
    server.serve(std::make_shared<Routes>());
  }
  HttpServer server;
};

TEST(HttpServerRequest, QueryAndHeaderFieldsReachTheRoute) {
  Server s;
  const TestResponse r = testing::request(s.server.port(), "GET", "/show?a=1&b=%20#frag", {"X-Thing: yes"});
  EXPECT_EQ(r.body, "/show|a=1&b=%20|yes|2");
  const TestResponse absolute = testing::request(s.server.port(), "GET", "http://127.0.0.1/show?z");
  EXPECT_EQ(absolute.body, "/show|z||1");
}

TEST(HttpServerRequest, ARouteMayReadMoreThanTheDefaultBodyLimit) {
  Server s;
  const std::string body(5 * 1024 * 1024, 'x');
  EXPECT_EQ(testing::request(s.server.port(), "POST", "/count", {}, body).body, std::to_string(body.size()));
}

TEST(HttpServerPieces, ChunkedWithoutALengthAndPlainWithOne) {
  Server s;
  TestConnection c;
  ASSERT_TRUE(c.connect(s.server.port()));
  ASSERT_TRUE(c.sendRequest("GET", "/pieces"));
  const auto chunked = c.readResponse();
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(chunked->body, "abcdef");
  // The connection stays usable after either form.
  ASSERT_TRUE(c.sendRequest("GET", "/pieces?length"));
  const auto plain = c.readResponse();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->header("Content-Length"), "6");
  EXPECT_EQ(plain->body, "abcdef");
  ASSERT_TRUE(c.sendRequest("GET", "/pieces?long"));
  const auto cut = c.readResponse();
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->body, "abcd") << "never more than announced";
}

TEST(HttpServerPieces, ASourceEndingEarlyClosesTheConnection) {
  Server s;
  TestConnection c;
  ASSERT_TRUE(c.connect(s.server.port()));
  ASSERT_TRUE(c.sendRequest("GET", "/pieces?short"));
  EXPECT_FALSE(c.readResponse(3000ms)) << "10 bytes announced, 6 sent";
  EXPECT_TRUE(c.waitClosed(3000ms));
}

}  // namespace
}  // namespace velto
