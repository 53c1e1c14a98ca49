#pragma once
// What the HTTP server's parts (listener.cpp, session.cpp, event_stream.cpp,
// http_server.cpp) share, and nothing else includes: the Beast and Asio names, the
// connection limits, the request parser and the state the listener, the sessions
// and HttpServer hold together.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/memory.h"
#include "server/http_server.h"
#include "server/http_types.h"

namespace velto::http_detail {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// A request header may be as large as any browser sends (1 MiB and some slack).
inline constexpr std::uint32_t kHeaderLimit = (1u << 20) + 4096;
// A body the route did not read is skipped up to this size to keep the connection.
inline constexpr std::size_t kDrainLimit = 256 * 1024;
// How long a closing connection keeps reading what the client still sends, so that
// closing with unread bytes does not reset the connection before the reply arrives.
inline constexpr auto kLingerTime = std::chrono::milliseconds(500);
inline constexpr std::size_t kReadChunk = 16 * 1024;
// What a connection's read buffer may grow to: a whole header and one read more.
// Without a limit it grows by doubling, to twice the largest header.
inline constexpr std::size_t kReadBufferLimit = kHeaderLimit + kReadChunk;
// A buffer left this large by a header is given back before the request goes on.
inline constexpr std::size_t kReadBufferKept = 64 * 1024;
// A burst: this many connections at once (refused ones included). Once they are
// down to a few again, the memory they took goes back to the system.
inline constexpr std::size_t kBurstConnections = 16;
inline constexpr std::size_t kQuietConnections = 2;
// Beast's header container keeps each field name and value below 64 KiB and throws
// std::length_error for a longer one.
inline constexpr std::size_t kMaxFieldBytes = std::numeric_limits<std::uint16_t>::max() - 2;

// The request parser, with a field too long for the header container reported as
// the header-limit error (431) instead of an exception thrown out of the I/O thread.
// It covers the header and a chunked body's trailer fields alike.
class RequestParser : public http::request_parser<http::buffer_body> {
 private:
  void on_field_impl(http::field name, beast::string_view nameText, beast::string_view value,
                     beast::error_code& ec) override {
    if (nameText.size() > kMaxFieldBytes || value.size() > kMaxFieldBytes) {
      ec = http::error::header_limit;
      return;
    }
    get().insert(name, nameText, value);
  }
};

class Session;

// What the listener, the sessions and HttpServer share. Sessions hold it by
// shared_ptr, so it outlives every connection.
struct Shared {
  HttpServerOptions options;
  std::shared_ptr<RequestHandler> handler;
  std::function<void(const std::string&)> logError;  // from the options; may be empty
  net::thread_pool* workers = nullptr;  // owned by HttpServer, joined after the I/O threads
  net::thread_pool* files = nullptr;    // the same, for blocking replies that read files
  std::atomic<bool> shuttingDown{false};

  std::atomic<int> refusing{0};  // connections over the cap being answered 503

  std::mutex mu;
  std::condition_variable changed;  // an open connection closed
  std::map<std::uint64_t, std::weak_ptr<Session>> open;
  std::uint64_t nextId = 1;
  std::size_t alive = 0;  // session objects not yet destroyed, refused ones and closed ones included
  bool burst = false;     // alive reached kBurstConnections since memory was last given back

  /// Counts a new connection in; 0 when the cap is reached (the connection is refused).
  std::uint64_t add(const std::shared_ptr<Session>& session) {
    std::lock_guard lock(mu);
    if (open.size() >= static_cast<std::size_t>(std::max(1, options.maxConnections))) return 0;
    open.emplace(nextId, session);
    return nextId++;
  }

  /// A session object was made, refused or not.
  void sessionMade() {
    std::lock_guard lock(mu);
    if (++alive >= kBurstConnections) burst = true;
  }

  /// A session's memory is gone. When that ends a burst, free heap memory goes back
  /// to the system (on a worker: it walks every heap): large blocks went back as they
  /// were freed, the rest of it is scattered over the I/O threads' heaps.
  void sessionGone() {
    {
      std::lock_guard lock(mu);
      --alive;
      if (!burst || alive > kQuietConnections) return;
      burst = false;
    }
    if (workers) net::post(*workers, [] { platform::releaseFreeMemory(); });
  }

  void remove(std::uint64_t id) {
    {
      std::lock_guard lock(mu);
      open.erase(id);
    }
    changed.notify_all();
  }

  std::vector<std::shared_ptr<Session>> openSessions() {
    std::lock_guard lock(mu);
    std::vector<std::shared_ptr<Session>> out;
    for (const auto& [id, weak] : open) {
      if (auto s = weak.lock()) out.push_back(std::move(s));
    }
    return out;
  }

  bool waitAllClosedUntil(Clock::time_point deadline) {
    std::unique_lock lock(mu);
    return changed.wait_until(lock, deadline, [this] { return open.empty(); });
  }
};

// Runs one step of serving a request (a route, a body's consumer, a piece source)
// and turns an exception it throws into `onThrow()`'s value after logging it once:
// a fault in one request ends that request, never the agent.
template <class Step, class Fallback>
auto guarded(const Shared& shared, std::string_view what, Step&& step, Fallback&& onThrow) -> decltype(step()) {
  std::string reason;
  try {
    return step();
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "unknown exception";
  }
  if (shared.logError) shared.logError("http: " + std::string(what) + ": " + reason);
  return onThrow();
}

inline HttpReply internalError() { return textError(500, "500 Internal Server Error"); }

inline bool isHttpParseError(const beast::error_code& ec) {
  return &ec.category() == &http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

}  // namespace velto::http_detail
