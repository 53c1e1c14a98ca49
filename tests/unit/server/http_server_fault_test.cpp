// Requests that break the rules, or routes that fail, end their own connection and
// never the server: oversized header lines, targets and bodies, and routes, body
// consumers and body sources that throw.
#include "server/http_server.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/http_test_client.h"

namespace velto {
namespace {

using namespace std::chrono_literals;
using testing::TestConnection;
using testing::TestResponse;

class ThrowingPieces : public BodySource {
 public:
  std::optional<std::string> next() override {
    if (sent_++ == 0) return std::string("first piece ");
    throw std::runtime_error("source broke");
  }

 private:
  int sent_ = 0;
};

class FaultRoutes : public RequestHandler {
 public:
  HttpReply handle(const HttpRequest& request) override {
    if (request.path == "/throw") throw std::runtime_error("route broke");
    HttpReply reply;
    if (request.path == "/throw-blocking") {
      reply.blocking = []() -> HttpReply { throw std::runtime_error("blocking reply broke"); };
    } else if (request.path == "/throw-body") {
      reply.withBody = [](std::string_view) -> HttpReply { throw std::logic_error("body consumer broke"); };
    } else if (request.path == "/throw-pieces") {
      reply.bodySource = std::make_shared<ThrowingPieces>();
      reply.contentLength = 1000;
    } else if (request.path == "/echo") {
      reply.withBody = [](std::string_view body) {
        HttpReply r;
        r.body = std::to_string(body.size());
        return r;
      };
    } else {
      reply.body = "alive " + request.path;
    }
    return reply;
  }
};

struct FaultServer {
  FaultServer() : server(options()) {
    EXPECT_FALSE(server.listen("127.0.0.1:0"));
    server.serve(std::make_shared<FaultRoutes>());
  }

  HttpServerOptions options() {
    HttpServerOptions o;
    o.logError = [this](const std::string& line) {
      std::lock_guard lock(mu);
      logged.push_back(line);
    };
    return o;
  }

  std::vector<std::string> log() {
    std::lock_guard lock(mu);
    return logged;
  }

  std::mutex mu;
  std::vector<std::string> logged;
  HttpServer server;
};

// The status of the reply to `raw` on a fresh connection (0: none came), and
// whether the server closed the connection afterwards.
struct Answer {
  int status = 0;
  bool closed = false;
};

Answer send(unsigned short port, const std::string& raw) {
  TestConnection c;
  EXPECT_TRUE(c.connect(port));
  c.send(raw);
  Answer a;
  if (const auto r = c.readResponse(10s)) a.status = r->status;
  a.closed = c.waitClosed(10s);
  return a;
}

TEST(HttpServerFaults, OversizedRequestsGetAnAnswerAndTheServerGoesOn) {
  FaultServer s;
  const unsigned short port = s.server.port();
  const std::string kb100(100 * 1024, 'v');
  std::string manyFields;  // 200 fields of 8 KiB: more header bytes than allowed in total
  for (int i = 0; i < 200; ++i) manyFields += "X-Pad-" + std::to_string(i) + ": " + std::string(8192, 'p') + "\r\n";

  struct Case {
    const char* name;
    std::string raw;
    int status;
  };
  const std::vector<Case> cases = {
      {"header line of 100 KB", "GET /a HTTP/1.1\r\nHost: x\r\nX-Big: " + kb100 + "\r\n\r\n", 431},
      {"field name of 100 KB", "GET /a HTTP/1.1\r\nHost: x\r\n" + kb100 + ": 1\r\n\r\n", 431},
      {"header bytes over the total limit", "GET /a HTTP/1.1\r\nHost: x\r\n" + manyFields + "\r\n", 431},
      {"request target of 2 MiB", "GET /" + std::string(2 << 20, 't') + " HTTP/1.1\r\nHost: x\r\n\r\n", 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = send(port, c.raw);
    EXPECT_EQ(a.status, c.status);
    EXPECT_TRUE(a.closed);
    EXPECT_EQ(testing::request(port, "GET", "/healthz").status, 200);
  }
  // Parsing faults are the client's: nothing is logged for them.
  EXPECT_TRUE(s.log().empty());
}

TEST(HttpServerFaults, OversizedBodiesAndTrailersEndOnlyTheirConnection) {
  FaultServer s;
  const unsigned short port = s.server.port();

  // A body over the route's limit: the route sees the limit's worth, the rest is not
  // read and the connection closes after the reply.
  {
    TestConnection c;
    ASSERT_TRUE(c.connect(port));
    const std::string body((2 << 20), 'b');
    c.sendRequest("POST", "/echo", {}, body);
    const auto r = c.readResponse(10s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, std::to_string(kMaxBodyBytes));
    EXPECT_TRUE(c.waitClosed(10s));
  }
  // A chunked body whose trailer holds a 100 KB field: the connection ends.
  {
    TestConnection c;
    ASSERT_TRUE(c.connect(port));
    c.send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Trailer: " +
           std::string(100 * 1024, 't') + "\r\n\r\n");
    EXPECT_TRUE(c.waitClosed(10s));
  }
  EXPECT_EQ(testing::request(port, "GET", "/healthz").status, 200);
}

TEST(HttpServerFaults, ARouteThatThrowsGets500AndOneLogLine) {
  FaultServer s;
  const unsigned short port = s.server.port();
  for (const char* path : {"/throw", "/throw-blocking"}) {
    SCOPED_TRACE(path);
    const TestResponse r = testing::request(port, "GET", path);
    EXPECT_EQ(r.status, 500);
  }
  EXPECT_EQ(testing::request(port, "POST", "/throw-body", {}, "x").status, 500);
  // A source that throws half way ends its body short, which only closing tells.
  {
    TestConnection c;
    ASSERT_TRUE(c.connect(port));
    c.sendRequest("GET", "/throw-pieces");
    EXPECT_TRUE(c.waitClosed(10s));
  }
  EXPECT_EQ(testing::request(port, "GET", "/healthz").status, 200);

  const auto log = s.log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "http: GET /throw: route broke");
  EXPECT_EQ(log[1], "http: blocking reply: blocking reply broke");
  EXPECT_EQ(log[2], "http: request body: body consumer broke");
  EXPECT_EQ(log[3], "http: reply body: source broke");
}

}  // namespace
}  // namespace velto
