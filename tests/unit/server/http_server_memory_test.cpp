// The HTTP server's memory in total, not per connection: a cap on open connections
// (the ones over it get 503 at once), so that many clients each holding a large
// unfinished request stay within a bound, and memory a burst took going back to the
// system once it is over. Measured with the C library allocator's own statistics
// (glibc's mallinfo2) and the kernel's count of the process's memory, so these
// checks run on the host build only.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#define VELTO_HEAP_STATISTICS 1
#endif

#include "support/http_test_client.h"
#include "server/http_server.h"

namespace velto {
namespace {

using namespace std::chrono_literals;
using testing::TestConnection;
using testing::TestResponse;

// The cap and the bound the README gives: at most 64 connections, each holding at
// most its request header (1 MiB and 4 KiB) and one read's worth besides, under
// 1.1 MiB with its own state.
constexpr int kDocumentedConnections = 64;
constexpr std::size_t kPerConnection = 1100 * 1024;

class Hello : public RequestHandler {
 public:
  HttpReply handle(const HttpRequest&) override {
    HttpReply reply;
    reply.body = "hello";
    return reply;
  }
};

#ifdef VELTO_HEAP_STATISTICS
// The process's resident anonymous memory (its heaps and mapped blocks), in bytes.
long long residentHeap() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("Anonymous:")) return std::stoll(line.substr(10)) * 1024;
  }
  return 0;
}
#endif

template <class Pred>
bool eventually(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + testing::kPatience;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(HttpServerMemory, TheConnectionCapIsTheDocumentedOne) {
  EXPECT_EQ(HttpServerOptions{}.maxConnections, kDocumentedConnections);
}

TEST(HttpServerMemory, ConnectionsOverTheCapGet503AndTheCapFreesAsTheyClose) {
  HttpServerOptions options;
  options.maxConnections = 3;
  HttpServer server(options);
  ASSERT_FALSE(server.listen("127.0.0.1:0"));
  server.serve(std::make_shared<Hello>());
  std::vector<std::unique_ptr<TestConnection>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<TestConnection>());
    ASSERT_TRUE(held.back()->connect(server.port()));
    ASSERT_TRUE(held.back()->sendRequest("GET", "/kept"));
    ASSERT_TRUE(held.back()->readResponse());
  }
  const TestResponse over = testing::request(server.port(), "GET", "/over");
  EXPECT_EQ(over.status, 503);
  EXPECT_EQ(over.body, "too many connections\n");
  EXPECT_EQ(over.header("Connection"), "close");
  // The connections under the cap are served as before.
  ASSERT_TRUE(held.front()->sendRequest("GET", "/again"));
  EXPECT_EQ(held.front()->readResponse().value_or(TestResponse{}).body, "hello");
  // One closes: a new one is served.
  held.pop_back();
  EXPECT_TRUE(eventually([&] { return testing::request(server.port(), "GET", "/next").status == 200; }));
}

TEST(HttpServerMemory, TwoHundredHalfSentHeadersStayWithinTheBoundAndGoBackAfter) {
#ifndef VELTO_HEAP_STATISTICS
  GTEST_SKIP() << "needs the glibc allocator's statistics (mallinfo2)";
#else
  HttpServerOptions options;
  options.headerTimeout = 10min;  // the headers stay half sent for as long as the test looks
  HttpServer server(options);
  ASSERT_FALSE(server.listen("127.0.0.1:0"));
  server.serve(std::make_shared<Hello>());
  const unsigned short port = server.port();
  ASSERT_EQ(testing::request(port, "GET", "/warm-up").status, 200);

  const auto inUse = [] {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;  // allocated from the heap and in mapped blocks
  };
  // The clients live in this process too: they are made before the first figures
  // are taken and kept until the last, so only the server's memory comes and goes.
  const std::string part = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(1 << 20, 'p');
  std::vector<std::unique_ptr<TestConnection>> clients;
  for (int i = 0; i < 200; ++i) clients.push_back(std::make_unique<TestConnection>());
  const auto inUseBefore = static_cast<long long>(inUse());
  const long long residentBefore = residentHeap();

  // 1 MiB of header each, never finished.
  for (auto& c : clients) {
    if (c->connect(port)) c->send(part);  // fails for refused ones
  }
  // Everything sent has been taken and read by the server (or dropped with a refused
  // connection) once no bytes wait on either side of any of them.
  ASSERT_TRUE(eventually([&] {
    const testing::LoopbackQueues q = testing::loopbackQueues(port);
    return q.serverUnread == 0 && q.clientsUnsent == 0;
  }));
  const long long grown = static_cast<long long>(inUse()) - inUseBefore;
  const long long bound = kDocumentedConnections * static_cast<long long>(kPerConnection) + (8ll << 20);
  EXPECT_LT(grown, bound) << "grown by " << (grown >> 20) << " MiB";
  std::printf("200 half-sent headers of 1 MiB: heap in use grew by %lld MiB (bound %lld MiB)\n", grown >> 20,
              bound >> 20);

  const long long residentDuring = residentHeap();

  // The burst ends: once the server has closed every connection, what it took goes
  // back to the system. The allocator's own figures cannot tell (glibc counts a heap
  // page it handed back as still its own), so this is the process's resident
  // anonymous memory, which the kernel counts.
  for (auto& c : clients) c->close();
  ASSERT_TRUE(eventually([&] { return testing::loopbackQueues(port).serverSide == 0; }));
  const auto kept = [&] { return residentHeap() - residentBefore; };

  EXPECT_TRUE(eventually([&] { return kept() < (16ll << 20); })) << "kept " << (kept() >> 20) << " MiB";
  std::printf("resident anonymous memory: %lld MiB before, %lld MiB during the burst, %lld MiB after\n",
              residentBefore >> 20, residentDuring >> 20, residentHeap() >> 20);
  EXPECT_EQ(testing::request(port, "GET", "/after").status, 200);
#endif
}

}  // namespace
}  // namespace velto
