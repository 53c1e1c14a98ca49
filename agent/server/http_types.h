#pragma once
// The request and reply shapes between the HTTP server and the route table. They
// carry no Beast types, so only the server's own source file includes Beast.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/subscriber_queue.h"

namespace velto {

/// At most this many bytes of a request body are read (1 MiB).
inline constexpr std::size_t kMaxBodyBytes = 1 << 20;

/// Header fields in the order they are written; names compare case-insensitively.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

/// Sets a header, replacing every earlier field of the same name.
void setHeader(HttpHeaders& headers, std::string_view name, std::string value);
/// The first field of that name, or "" when there is none.
std::string headerValue(const HttpHeaders& headers, std::string_view name);

/// What a route sees of a request.
struct HttpRequest {
  std::string method;  // as sent: "GET", "POST", "OPTIONS", ...
  std::string path;    // percent-decoded, without the query
  std::string query;   // the raw text after "?" (not decoded), "" when none
  std::string origin;  // the first Origin header, "" when missing
  std::string host;    // the Host header, "" when missing
  HttpHeaders headers;  // every header field, in the order received
};

/// The snapshots an event stream sends: the current one at once, then each one its
/// subscription receives.
class EventSource {
 public:
  virtual ~EventSource() = default;
  virtual std::string snapshot() = 0;
  virtual Subscription subscribe() = 0;
  virtual void unsubscribe(const Subscription& queue) = 0;
};

/// A reply body made piece by piece while it is sent: for bodies too large to hold,
/// or that a test wants to arrive slowly or cut short.
class BodySource {
 public:
  virtual ~BodySource() = default;
  /// The next piece of the body, or nullopt at its end. Called on a worker thread,
  /// one call at a time, so it may block (for a deliberate pause).
  virtual std::optional<std::string> next() = 0;
};

/// A route's answer. Without a continuation it is complete (status, headers, body).
/// At most one continuation is set; the server then finishes the exchange with it.
struct HttpReply {
  int status = 200;
  HttpHeaders headers;
  std::string body;

  /// The reply depends on the request body: the server reads at most `bodyLimit`
  /// bytes of it and calls this on an I/O thread (so it must not block).
  std::function<HttpReply(std::string_view body)> withBody;
  /// How much of the request body `withBody` receives; the rest is skipped when
  /// small, or else ends the connection after the reply.
  std::size_t bodyLimit = kMaxBodyBytes;
  /// The reply needs blocking work (a child process, a network request): the server
  /// calls this on a worker thread and writes what it returns.
  std::function<HttpReply()> blocking;
  /// `blocking` reads files that may be many or slow (the saved reports): it runs on
  /// the server's file thread instead, so it never holds up the workers that start
  /// runs and upload reports, nor the other routes on them.
  bool blockingReadsFiles = false;
  /// An event stream: the server writes status and headers, then "data: <snapshot>"
  /// events from the source and keep-alive comments, until the connection ends.
  std::shared_ptr<EventSource> stream;
  /// A body sent piece by piece instead of `body`. With `contentLength` the reply
  /// announces that length and the connection closes if the source ends early (the
  /// client sees a cut body); without it HTTP/1.1 clients get a chunked body.
  std::shared_ptr<BodySource> bodySource;
  std::optional<std::uint64_t> contentLength;
};

/// A plain-text error: content type "text/plain; charset=utf-8", "nosniff", and the
/// message followed by a line feed.
HttpReply textError(int status, std::string_view message);

/// Turns requests into replies; shared by every connection, so it must be safe to
/// call from several threads at once.
class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  virtual HttpReply handle(const HttpRequest& request) = 0;
};

}  // namespace velto
