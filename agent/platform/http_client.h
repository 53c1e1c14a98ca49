#pragma once
// The agent's HTTP client: the speed transfers, the report upload and the repair
// channel all go through it. libcurl on POSIX, WinHTTP on Windows.
//
// What it does, the same on both sides:
//  - one overall time limit per request, covering name lookup, connecting, TLS,
//    sending, waiting and reading the body;
//  - a request carries a Context; when it ends, the transfer is aborted at once
//    (in whatever phase it is) and the call returns the context's error;
//  - TLS always verifies the server's certificate and name against the system's
//    trust store; there is no way to turn that off;
//  - redirects are never followed: a 3xx reply is returned as it is;
//  - proxies follow the system's settings (the proxy environment variables on
//    POSIX; WinHTTP's automatic proxy detection on Windows, falling back to the
//    machine's WinHTTP proxy setting where automatic detection is unavailable);
//  - only http and https URLs are accepted.
// One HttpClient may be used from several threads at once; each request has its own
// connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace velto::platform {

namespace detail {
class ResponseReader;
}  // namespace detail

/// Header fields of a request, in the order they are sent.
using HeaderFields = std::vector<std::pair<std::string, std::string>>;

/// Read the body to its end, however long it is.
inline constexpr std::size_t kWholeBody = std::numeric_limits<std::size_t>::max();

/// The most of a reply body kept unless a request says otherwise: ample for any JSON
/// answer of a site, small enough that a site sending without end cannot fill memory.
inline constexpr std::size_t kReplyLimit = std::size_t{1} << 20;

/// What becomes of the response body.
enum class BodyUse {
  /// Kept whole, up to maxBodyBytes; a longer body makes the request fail with
  /// "reply body over <maxBodyBytes> bytes" (the status is kept beside the error).
  kKeep,
  /// Only the first maxBodyBytes bytes are read and kept; the connection is closed
  /// there and `truncated` set.
  kKeepFirst,
  /// Read to its end and counted in `bodyBytes`, but not kept: for test data whose
  /// only use is its length. maxBodyBytes does not apply.
  kCount,
};

struct HttpClientOptions {
  /// Overall limit of one request, from its start until the body has been read.
  std::chrono::milliseconds timeout{60'000};
#if VELTO_TEST_SEAMS
  /// For tests only: a PEM file with one more CA certificate to trust beside the
  /// system's store (a loopback test server's own certificate). Verification of
  /// the chain, the dates and the host name stays on. Not in a release build.
  std::string extraCaFile;
#endif
};

struct HttpClientRequest {
  std::string method = "GET";  // "GET", "POST", ...
  std::string url;             // "http://..." or "https://..."
  HeaderFields headers;
  /// Sent as the body when the method is not GET or HEAD (an empty POST sends no bytes).
  std::string body;
  /// The most of the response body that is kept (see bodyUse).
  std::size_t maxBodyBytes = kReplyLimit;
  BodyUse bodyUse = BodyUse::kKeep;
};

/// What came back of one request. A request can fail after part of the response
/// arrived, so `error` stands beside what did: the status once the status line came,
/// the body bytes counted so far.
struct [[nodiscard]] HttpClientResponse {
  int status = 0;    // the HTTP status code; 0 when none arrived
  std::string body;  // at most maxBodyBytes of the body; empty for BodyUse::kCount
  /// The body went on past maxBodyBytes; the rest was not read (BodyUse::kKeepFirst).
  bool truncated = false;
  /// Bytes of the body received, kept or not; also set when the request failed
  /// part way through the body.
  std::uint64_t bodyBytes = 0;
  /// Why the request failed; empty when the whole response arrived.
  Error error;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpClientOptions& options() const { return options_; }

  /// Sends one request and reads its response. Any status is a response, not an
  /// error. The error says what failed, after the method and the URL:
  ///   Get "http://127.0.0.1:9/api/speed?bytes=10000000": connection refused
  /// with reasons such as "connection refused", "context canceled", "timed out
  /// after 60s", "tls: ..." for a certificate that is not trusted, "unexpected
  /// end of body" when the connection closed before the announced length, or
  /// "reply body over 1048576 bytes" for a kept body past its limit. When the
  /// status line arrived but the body failed, the status is kept beside the error.
  /// A timeout carries ErrorCode::kTimedOut, a cancelled ctx its own code.
  /// A null ctx never ends.
  HttpClientResponse send(const ContextPtr& ctx, HttpClientRequest request) const;

  /// GET with the given header fields. Without `firstBytes` the body is kept whole
  /// up to kReplyLimit (a longer one is an error); with it, only its first
  /// `firstBytes` bytes are read (BodyUse::kKeepFirst).
  HttpClientResponse get(const ContextPtr& ctx, std::string url, HeaderFields headers = {},
                         std::optional<std::size_t> firstBytes = std::nullopt) const;

  /// POST of `body` with the Content-Type `contentType` and further header fields;
  /// the reply body as for get().
  HttpClientResponse post(const ContextPtr& ctx, std::string url, std::string contentType, std::string body,
                          HeaderFields headers = {}, std::optional<std::size_t> firstBytes = std::nullopt) const;

 private:
  struct Impl;
  /// The system's part of send(), for a request that passed its checks (a method and
  /// header fields without line breaks): runs the transfer, handing the status and
  /// the body to `reader` as they arrive, and returns why it failed, if it did, in
  /// words that follow send()'s "<Method> \"<url>\": " (posix/, windows/).
  Error transfer(const ContextPtr& ctx, HttpClientRequest& request, detail::ResponseReader& reader) const;

  HttpClientOptions options_;
  Error setupError_;  // why no request can be made, when the system's part could not be set up
  std::unique_ptr<Impl> impl_;
};

/// "Get", "Post": the method as the start of an error text.
std::string methodTitle(const std::string& method);

/// "reply body over 1048576 bytes": why a request failed whose kept body went past
/// its limit.
std::string replyTooLong(std::size_t limit);

/// "60s", "1.5s", "250ms": a time limit as error texts show it.
std::string durationText(std::chrono::milliseconds d);

/// An outside library's message as an error text: surrounding white space and a
/// final full stop removed, the first letter lower-cased unless it starts an
/// abbreviation ("Connection refused." gives "connection refused", "SSL ..." stays).
std::string errorReason(std::string text);

}  // namespace velto::platform
