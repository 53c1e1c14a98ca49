// The first step of stopping the server: the listener closes and new connections
// are refused at once, while the connections already open keep being served until
// the shutdown proper.
#include <gtest/gtest.h>

#include "support/http_test_client.h"
#include "server/http_server.h"

namespace velto {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::TestConnection;

class MethodAndPath : public RequestHandler {
 public:
  HttpReply handle(const HttpRequest& request) override {
    HttpReply reply;
    reply.body = request.method + " " + request.path;
    return reply;
  }
};

TEST(HttpServerStop, StopAcceptingRefusesNewConnectionsAndServesOpenOnes) {
  HttpServer server;
  ASSERT_FALSE(server.listen("127.0.0.1:0"));
  server.serve(std::make_shared<MethodAndPath>());
  const unsigned short port = server.port();

  TestConnection open;
  ASSERT_TRUE(open.connect(port));
  ASSERT_TRUE(open.sendRequest("GET", "/before"));
  const auto before = open.readResponse();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->body, "GET /before");

  server.stopAccepting();
  TestConnection late;
  EXPECT_FALSE(late.connect(port)) << "the listener was still open when stopAccepting returned";

  ASSERT_TRUE(open.sendRequest("GET", "/after"));
  const auto after = open.readResponse();
  ASSERT_TRUE(after) << "an open connection is still served";
  EXPECT_EQ(after->body, "GET /after");

  server.stopAccepting();  // a second call changes nothing
  EXPECT_FALSE(server.shutdown(Clock::now() + 30s));
  EXPECT_TRUE(open.waitClosed());
}

TEST(HttpServerStop, StopAcceptingBeforeServingClosesTheListener) {
  HttpServer server;
  ASSERT_FALSE(server.listen("127.0.0.1:0"));
  const unsigned short port = server.port();
  server.stopAccepting();
  TestConnection late;
  EXPECT_FALSE(late.connect(port));
  EXPECT_FALSE(server.shutdown(Clock::now() + 30s));
}

}  // namespace
}  // namespace velto
