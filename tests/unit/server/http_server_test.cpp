// The HTTP server's connection handling, with a small route table of its own:
// header time limit, keep-alive, pipelining, event-stream lifetime and graceful
// shutdown.
#include "server/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "support/http_test_client.h"

namespace velto {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::TestConnection;
using testing::TestResponse;

class FakeEvents : public EventSource {
 public:
  std::string snapshot() override { return R"({"n":0})"; }
  Subscription subscribe() override {
    ++subscribed;
    queue = std::make_shared<SubscriberQueue>();
    return queue;
  }
  void unsubscribe(const Subscription&) override { ++unsubscribed; }

  std::atomic<int> subscribed{0};
  std::atomic<int> unsubscribed{0};
  Subscription queue;
};

class TestRoutes : public RequestHandler {
 public:
  HttpReply handle(const HttpRequest& request) override {
    HttpReply reply;
    if (request.path == "/events") {
      reply.stream = events;
      return reply;
    }
    if (request.path == "/slow") {
      reply.blocking = [this] {
        slowStarted.set_value();
        std::this_thread::sleep_for(300ms);
        HttpReply r;
        r.body = "slow done";
        return r;
      };
      return reply;
    }
    if (request.path == "/echo") {
      reply.withBody = [](std::string_view body) {
        HttpReply r;
        r.body = std::string(body);
        return r;
      };
      return reply;
    }
    if (request.path == "/big") {
      // Far more than the socket buffers of a loopback connection hold.
      reply.body.assign(64u << 20, 'x');
      return reply;
    }
    reply.body = request.method + " " + request.path;
    return reply;
  }

  std::shared_ptr<FakeEvents> events = std::make_shared<FakeEvents>();
  std::promise<void> slowStarted;
};

struct Server {
  explicit Server(HttpServerOptions options = {}) : server(options) {
    EXPECT_FALSE(server.listen("127.0.0.1:0"));
    server.serve(routes);
  }
  unsigned short port() const { return server.port(); }

  std::shared_ptr<TestRoutes> routes = std::make_shared<TestRoutes>();
  HttpServer server;
};

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = testing::kPatience) {
  const auto end = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(HttpServer, ListenErrors) {
  Server first;
  HttpServer second;
  const Error busy = second.listen("127.0.0.1:" + std::to_string(first.port()));
  ASSERT_TRUE(busy);
  EXPECT_TRUE(busy.text().starts_with("listen tcp 127.0.0.1:" + std::to_string(first.port()) + ": ")) << busy.text();

  for (const char* bad : {"127.0.0.1", "127.0.0.1:http", "127.0.0.1:70000", "::1:80", "1.2.3:80:", ""}) {
    HttpServer s;
    const Error e = s.listen(bad);
    EXPECT_TRUE(e) << bad;
    EXPECT_TRUE(e.text().starts_with(std::string("listen tcp ") + bad + ": ")) << e.text();
  }
  HttpServer localhost;
  EXPECT_FALSE(localhost.listen("localhost:0"));
  EXPECT_NE(localhost.port(), 0);
}

TEST(HttpServer, KeepAliveAndPipelining) {
  Server s;
  TestConnection c;
  ASSERT_TRUE(c.connect(s.port()));
  // Two requests in one write are answered in order on the same connection.
  ASSERT_TRUE(c.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\nPOST /b?q=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(c.readResponse().value_or(TestResponse{}).body, "GET /a");
  EXPECT_EQ(c.readResponse().value_or(TestResponse{}).body, "POST /b");
  // The connection stays open for the next request.
  ASSERT_TRUE(c.sendRequest("GET", "/c"));
  EXPECT_EQ(c.readResponse().value_or(TestResponse{}).body, "GET /c");
}

TEST(HttpServer, IdleTimeIsNotCutByTheHeaderLimit) {
  HttpServerOptions options;
  options.headerTimeout = 300ms;
  Server s(options);

  TestConnection idle;
  ASSERT_TRUE(idle.connect(s.port()));
  ASSERT_TRUE(idle.sendRequest("GET", "/first"));
  ASSERT_TRUE(idle.readResponse());
  std::this_thread::sleep_for(options.headerTimeout * 3);
  ASSERT_TRUE(idle.sendRequest("GET", "/after-a-pause"));
  EXPECT_EQ(idle.readResponse().value_or(TestResponse{}).body, "GET /after-a-pause");

  // A client that never sends a request is cut off.
  TestConnection silent;
  ASSERT_TRUE(silent.connect(s.port()));
  EXPECT_TRUE(silent.waitClosed());

  // A client that sends its header too slowly is cut off before it is answered.
  TestConnection slow;
  ASSERT_TRUE(slow.connect(s.port()));
  slow.send("GET /slowloris HTTP/1.1\r\nHost: x\r\n");
  for (int i = 0; i < 12; ++i) {
    std::this_thread::sleep_for(100ms);
    slow.send("X-Pad: " + std::to_string(i) + "\r\n");  // may fail once the server closed
  }
  slow.send("\r\n");
  EXPECT_TRUE(slow.waitClosed());
  EXPECT_FALSE(slow.readResponse(100ms));
}

TEST(HttpServer, IdleConnectionsAndStalledBodiesAreClosed) {
  HttpServerOptions options;
  options.idleTimeout = 200ms;
  Server s(options);

  // A kept connection that sends no further request.
  TestConnection idle;
  ASSERT_TRUE(idle.connect(s.port()));
  ASSERT_TRUE(idle.sendRequest("GET", "/first"));
  EXPECT_EQ(idle.readResponse().value_or(TestResponse{}).body, "GET /first");
  EXPECT_TRUE(idle.waitClosed());

  // A body that stops arriving part of the way is answered with 408, then closed.
  TestConnection stalled;
  ASSERT_TRUE(stalled.connect(s.port()));
  ASSERT_TRUE(stalled.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"));
  const auto timedOut = stalled.readResponse();
  ASSERT_TRUE(timedOut) << "the connection closed without a reply";
  EXPECT_EQ(timedOut->status, 408);
  EXPECT_EQ(timedOut->body, "408 Request Timeout");
  EXPECT_EQ(timedOut->header("Connection"), "close");
  EXPECT_TRUE(stalled.waitClosed());

  EXPECT_EQ(testing::request(s.port(), "GET", "/healthz").body, "GET /healthz");
}

TEST(HttpServer, TheIdleLimitOfABodyCountsFromItsLastBytes) {
  // The body as a whole takes longer than the idle limit, but no pause between two
  // of its pieces comes near it.
  HttpServerOptions options;
  options.idleTimeout = 1500ms;
  Server s(options);
  TestConnection c;
  ASSERT_TRUE(c.connect(s.port()));
  ASSERT_TRUE(c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 8\r\n\r\n"));
  for (const char piece : std::string("trickled")) {
    std::this_thread::sleep_for(250ms);
    ASSERT_TRUE(c.send(std::string(1, piece)));
  }
  const auto r = c.readResponse();
  ASSERT_TRUE(r) << "the body was cut off although its bytes kept coming";
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "trickled");
}

TEST(HttpServer, AClientThatStopsReadingIsClosed) {
#ifdef _WIN32
  // The write limit closes the socket, and Windows then cancels the pending
  // overlapped send (closesocket). Wine 8 leaves that send pending, so the reply
  // never ends there: with this test run under Wine, shutdown reaches its deadline.
  GTEST_SKIP() << "Wine does not cancel a pending send when its socket is closed";
#endif
  HttpServerOptions options;
  options.writeTimeout = 200ms;
  Server s(options);

  TestConnection reader;
  ASSERT_TRUE(reader.connect(s.port()));
  ASSERT_TRUE(reader.sendRequest("GET", "/big"));
  ASSERT_TRUE(reader.expect("HTTP/1.1 200 OK\r\n")) << "the reply has begun";
  // Never read on. The reply can then only end through the write limit, and a
  // graceful shutdown waits for replies in progress: it returns without error only
  // if the server gave up on this one by itself.
  EXPECT_EQ(s.server.shutdown(std::chrono::steady_clock::now() + 20s).text(), "");
}

TEST(HttpServer, ExpectContinueAndBody) {
  Server s;
  TestConnection c;
  ASSERT_TRUE(c.connect(s.port()));
  ASSERT_TRUE(c.send("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  ASSERT_TRUE(c.expect("HTTP/1.1 100 Continue\r\n\r\n"));
  ASSERT_TRUE(c.send("hello"));
  EXPECT_EQ(c.readResponse().value_or(TestResponse{}).body, "hello");

  // A reply that did not need the body goes out without "100 Continue", and the
  // connection closes, since the client may or may not send the body now.
  ASSERT_TRUE(c.send("POST /plain HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  const auto plain = c.readResponse();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(plain->header("Connection"), "close");
  EXPECT_TRUE(c.waitClosed());

  // A chunked body is read as well.
  TestConnection chunked;
  ASSERT_TRUE(chunked.connect(s.port()));
  ASSERT_TRUE(
      chunked.send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"));
  EXPECT_EQ(chunked.readResponse().value_or(TestResponse{}).body, "abcde");
}

TEST(HttpServer, MalformedRequestsGet400AndClose) {
  Server s;
  for (const char* raw : {"GARBAGE\r\n\r\n", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", "GET nopath HTTP/1.1\r\n\r\n"}) {
    SCOPED_TRACE(raw);
    TestConnection c;
    ASSERT_TRUE(c.connect(s.port()));
    ASSERT_TRUE(c.send(raw));
    const auto r = c.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_TRUE(c.waitClosed());
  }
  // The server is unharmed.
  EXPECT_EQ(testing::request(s.port(), "GET", "/ok").status, 200);
}

TEST(HttpServer, MalformedChunkedBodiesGet400AndClose) {
  Server s;
  const std::string head = "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* what;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"a chunk size over 64 bits", "1" + std::string(16, '0') + "\r\nabc\r\n0\r\n\r\n"},
      {"a chunk size of twenty hex digits", std::string(20, 'f') + "\r\nabc\r\n0\r\n\r\n"},
      {"a chunk size that is no number", "zz\r\nabc\r\n0\r\n\r\n"},
      {"a chunk longer than its size", "2\r\nabc\r\n0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestConnection conn;
    ASSERT_TRUE(conn.connect(s.port()));
    ASSERT_TRUE(conn.send(head + c.body));
    const auto r = conn.readResponse();
    ASSERT_TRUE(r) << "the connection closed without a reply";
    EXPECT_EQ(r->status, 400);
    EXPECT_TRUE(conn.waitClosed());
  }
  EXPECT_EQ(testing::request(s.port(), "GET", "/ok").status, 200);
}

TEST(HttpServer, EventStreamUnsubscribesWhenTheClientGoes) {
  Server s;
  auto& events = *s.routes->events;
  {
    TestConnection c;
    ASSERT_TRUE(c.connect(s.port()));
    ASSERT_TRUE(c.sendRequest("GET", "/events"));
    ASSERT_TRUE(c.readHeader());
    EXPECT_EQ(c.readEvent(), "data: {\"n\":0}\n\n");
    ASSERT_EQ(events.subscribed, 1);
    events.queue->offer(std::make_shared<const std::string>(R"({"n":1})"));
    EXPECT_EQ(c.readEvent(), "data: {\"n\":1}\n\n");
    // A burst: the queue keeps the newest snapshots, and the last one always arrives.
    for (int i = 2; i <= 50; ++i) events.queue->offer(std::make_shared<const std::string>("{\"n\":" + std::to_string(i) + "}"));
    std::string last;
    while (last != "data: {\"n\":50}\n\n") {
      auto e = c.readEvent();
      ASSERT_TRUE(e);
      last = *e;
    }
    EXPECT_EQ(events.unsubscribed, 0);
  }
  EXPECT_TRUE(eventually([&] { return events.unsubscribed == 1; }));
  // Offers after the client left go nowhere and harm nothing.
  events.queue->offer(std::make_shared<const std::string>("{}"));
  EXPECT_EQ(testing::request(s.port(), "GET", "/ok").status, 200);
}

TEST(HttpServer, ShutdownClosesIdleConnectionsAtOnce) {
  Server s;
  TestConnection idle;
  ASSERT_TRUE(idle.connect(s.port()));
  ASSERT_TRUE(idle.sendRequest("GET", "/x"));
  ASSERT_TRUE(idle.readResponse());
  TestConnection fresh;  // connected, nothing sent yet
  ASSERT_TRUE(fresh.connect(s.port()));

  // Idle connections do not hold the shutdown up: it ends cleanly, well before the deadline.
  EXPECT_FALSE(s.server.shutdown(Clock::now() + 30s));
  EXPECT_TRUE(idle.waitClosed());
  EXPECT_TRUE(fresh.waitClosed());
  TestConnection late;
  EXPECT_FALSE(late.connect(s.port()) && late.sendRequest("GET", "/x") && late.readResponse(1000ms));
}

TEST(HttpServer, ShutdownWaitsForARequestInProgress) {
  Server s;
  TestConnection c;
  ASSERT_TRUE(c.connect(s.port()));
  ASSERT_TRUE(c.sendRequest("GET", "/slow"));
  s.routes->slowStarted.get_future().wait();
  EXPECT_FALSE(s.server.shutdown(Clock::now() + 30s));
  const auto r = c.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "slow done");
  EXPECT_EQ(r->header("Connection"), "close");
  EXPECT_TRUE(c.waitClosed());
}

TEST(HttpServer, ShutdownEndsOpenEventStreamsAtOnce) {
  Server s;
  std::vector<std::unique_ptr<TestConnection>> streams;
  for (int i = 0; i < 3; ++i) {
    auto c = std::make_unique<TestConnection>();
    ASSERT_TRUE(c->connect(s.port()));
    ASSERT_TRUE(c->sendRequest("GET", "/events"));
    ASSERT_TRUE(c->readHeader());
    ASSERT_TRUE(c->readEvent());
    streams.push_back(std::move(c));
  }
  // Nothing else is open, so the shutdown ends cleanly before its deadline.
  EXPECT_EQ(s.server.shutdown(Clock::now() + 20s).text(), "");
  for (auto& c : streams) {
    // The stream's body ends as a chunked body does, so the client sees it was ended
    // on purpose rather than cut.
    EXPECT_TRUE(c->expect("0\r\n\r\n"));
    EXPECT_TRUE(c->waitClosed());
  }
  EXPECT_EQ(s.routes->events->unsubscribed, 3);
}

}  // namespace
}  // namespace velto
