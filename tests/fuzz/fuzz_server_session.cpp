// Feeds arbitrary bytes to one connection of the real HTTP server over loopback and
// checks what must always hold: the server survives, and a well-formed request on a
// new connection is still answered.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "server/http_server.h"

namespace {

using namespace std::chrono_literals;

// A route of each kind the server distinguishes: a fixed reply, a reply that reads
// the body, one that blocks on a worker, and one whose body is made piece by piece.
class Routes : public velto::RequestHandler {
 public:
  velto::HttpReply handle(const velto::HttpRequest& request) override {
    velto::HttpReply reply;
    if (request.path == "/echo") {
      reply.bodyLimit = 4096;
      reply.withBody = [](std::string_view body) {
        velto::HttpReply r;
        r.body = std::string(body);
        return r;
      };
    } else if (request.path == "/blocking") {
      reply.blocking = [] { return velto::HttpReply{}; };
    } else if (request.path == "/pieces") {
      reply.bodySource = std::make_shared<Pieces>();
    } else {
      reply.body = "ok";
    }
    return reply;
  }

 private:
  class Pieces : public velto::BodySource {
   public:
    std::optional<std::string> next() override {
      if (left_ == 0) return std::nullopt;
      --left_;
      return std::string("piece");
    }

   private:
    int left_ = 3;
  };
};

velto::HttpServer& server() {
  static velto::HttpServer* s = [] {
    velto::HttpServerOptions options;
    options.headerTimeout = 1s;  // an input that stops half way ends soon
    auto* created = new velto::HttpServer(options);
    if (created->listen("127.0.0.1:0")) std::abort();
    created->serve(std::make_shared<Routes>());
    return created;
  }();
  return *s;
}

int connectToServer() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) std::abort();
  timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server().port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  return fd;
}

// Sends the bytes, ends the sending side and reads until the server closes.
std::string exchange(std::string_view bytes) {
  const int fd = connectToServer();
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close before reading everything
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[4096];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  exchange(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string health = exchange("GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  if (!health.starts_with("HTTP/1.1 200 ")) std::abort();
  return 0;
}
