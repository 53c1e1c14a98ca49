#pragma once
// What the portable front of the HTTP client (platform/http_client.cpp) shares with
// each system's transfer (posix/http_client.cpp on libcurl, windows/http_client.cpp
// on WinHTTP): the response as it arrives and the words both sides use.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "base/error.h"
#include "platform/http_client.h"

namespace velto::platform::detail {

/// The User-Agent of every request.
inline constexpr const char* kUserAgent = "VeltoPcRepair/1.0";

/// "timed out after 60s" (ErrorCode::kTimedOut): the request's own time limit passed.
Error timedOut(std::chrono::milliseconds limit);

/// The response of one request as the transfer receives it: the status once the
/// status line arrived, and the body, counted and kept as the request asks (BodyUse).
class ResponseReader {
 public:
  explicit ResponseReader(const HttpClientRequest& request) : use_(request.bodyUse), limit_(request.maxBodyBytes) {}

  void setStatus(int status) { response_.status = status; }

  /// Takes the next `size` bytes of the body and returns how many it took. Fewer than
  /// offered means the body ends here: at the first bytes a kKeepFirst request wants
  /// (truncated()), or past the limit of a kKeep request (overLimit(): the request
  /// fails, and nothing of the body is kept).
  std::size_t take(const char* data, std::size_t size);

  bool truncated() const { return response_.truncated; }
  bool overLimit() const { return overLimit_; }
  /// The body's announced length has not all arrived: a cut body, not its end.
  bool shortOf(std::uint64_t announced) const { return !response_.truncated && response_.bodyBytes < announced; }

  /// What arrived, with `error` (empty when the whole response did).
  HttpClientResponse finish(Error error) &&;

 private:
  HttpClientResponse response_;
  const BodyUse use_;
  const std::size_t limit_;
  bool overLimit_ = false;
};

}  // namespace velto::platform::detail
