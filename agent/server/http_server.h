#pragma once
// The local HTTP/1.1 server: a listener, one session per connection on a small pool
// of I/O threads, a worker pool for replies that block, and event streams fed by
// subscriber queues. Limits: 10 seconds to read a request's header (from the
// connection's start for the first request, from its first byte for later ones);
// 2 minutes of waiting for the next request on a kept connection, or for the next
// bytes of a request body (counted from the last bytes that arrived; a body that
// stops gets 408); 1 minute for each write of an ordinary reply (a whole reply, or
// one piece of a reply sent piece by piece). An event stream has no limit: it stays
// open until the client or shutdown ends it.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "server/http_types.h"

namespace velto {

struct HttpServerOptions {
  /// Time allowed for reading a request's header; the connection is closed after it.
  std::chrono::milliseconds headerTimeout{10'000};
  /// Time a kept connection may wait for its next request, and a request body for its
  /// next bytes; the connection is closed after it (a body the route waits for is
  /// answered 408 first). Zero or less: no limit.
  std::chrono::milliseconds idleTimeout{120'000};
  /// Time allowed for each write of an ordinary reply (not an event stream): a client
  /// that stops reading loses its connection after it. Zero or less: no limit.
  std::chrono::milliseconds writeTimeout{60'000};
  /// Period of the ": keep-alive" comment on an event stream.
  std::chrono::milliseconds keepAlivePeriod{10'000};
  /// Connections open at once, event streams included. One over it is answered 503
  /// "too many connections" and closed at once, so memory stays bounded in total:
  /// each connection holds at most its request header (1 MiB and 4 KiB) or the
  /// body its route reads (1 MiB by default) and one read's worth besides.
  int maxConnections = 64;
  /// Threads running the connections' I/O.
  int ioThreads = 2;
  /// Threads running blocking replies (starting a run, uploading a report).
  int workerThreads = 2;
  /// Threads running blocking replies that read files (HttpReply::blockingReadsFiles).
  int fileThreads = 1;
  /// Where a request that failed inside the server (an exception from a route or a
  /// body source) is reported, one line each; the request gets a 500 or its
  /// connection closes, and serving goes on. Empty: not reported.
  std::function<void(const std::string&)> logError;
};

class HttpServer {
 public:
  explicit HttpServer(HttpServerOptions options = {});
  /// Closes everything still open, then waits for blocking replies in progress.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// Opens the TCP listener on "host:port" ("127.0.0.1:12398", "[::1]:80",
  /// "localhost:0"; an empty host means every interface; port 0 picks a free one).
  /// Every failure, from an address that does not parse to a port in use, is
  /// returned as "listen tcp <addr>: <reason>".
  Error listen(const std::string& addr);

  /// The bound port, 0 before listen succeeded.
  unsigned short port() const;

  /// Starts accepting connections and serving them with `handler`, then returns.
  /// If accepting fails for good (anything but shutdown and passing shortages of
  /// descriptors or memory, which are retried), `onFailure` is called once, on an
  /// I/O thread, with the error. Call once, after a successful listen.
  void serve(std::shared_ptr<RequestHandler> handler, std::function<void(const Error&)> onFailure = {});

  /// Closes the listener and returns once it is closed: a connection attempt after
  /// this is refused, while the connections already open are served as before. The
  /// first step of stopping, taken before anything else winds down. Idempotent.
  void stopAccepting();

  /// Graceful shutdown: the listener closes at once, then idle connections close and
  /// event streams end (the snapshots already queued, their last chunk, then the
  /// connection), connections
  /// finishing a reply close after it, and open requests are waited for until
  /// `deadline`. Whatever is still open then is closed and the error "context
  /// deadline exceeded" returned. Blocking replies still running are not waited for
  /// (their result is dropped). Idempotent.
  Error shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  void runIo();

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velto
