#pragma once
// A deliberately simple HTTP/1.1 client for driving the real server over a loopback
// socket: raw bytes out, responses parsed by hand, every read bounded by a timeout
// so that a faulty server fails a test instead of hanging it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::testing {

using namespace std::chrono_literals;

// How long a wait for something that must come may take. A passing test returns as
// soon as it comes; the limit is generous because under Wine on two busy cores a
// reply can be held up for seconds.
inline constexpr std::chrono::milliseconds kPatience = 30s;

struct TestResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  /// The first header of that name (case-insensitive), or "" when missing.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};

class TestConnection {
 public:
  TestConnection();
  ~TestConnection();
  TestConnection(const TestConnection&) = delete;
  TestConnection& operator=(const TestConnection&) = delete;

  /// Connects to 127.0.0.1:port; false when refused.
  bool connect(unsigned short port);
  /// Sends raw bytes; false when the connection is gone.
  bool send(std::string_view bytes);
  /// Sends a request with Host and Content-Length headers and the given extra header lines
  /// (each "Name: value").
  bool sendRequest(std::string_view method, std::string_view target, const std::vector<std::string>& headers = {},
                   std::string_view body = {});

  /// Reads one complete response (Content-Length, chunked, or until the connection
  /// closes); empty on timeout or when the connection ends first.
  std::optional<TestResponse> readResponse(std::chrono::milliseconds timeout = kPatience);
  /// Reads just a response's status line and header (for an event stream).
  std::optional<TestResponse> readHeader(std::chrono::milliseconds timeout = kPatience);
  /// The next event-stream block (text up to and including a blank line) of a
  /// chunked body; empty on timeout or end of the connection.
  std::optional<std::string> readEvent(std::chrono::milliseconds timeout = kPatience);

  /// Reads until `text` arrives and drops everything up to its end; false on
  /// timeout or end of the connection.
  bool expect(std::string_view text, std::chrono::milliseconds timeout = kPatience);

  /// True once the server closed the connection (waits up to `timeout` for it).
  bool waitClosed(std::chrono::milliseconds timeout = kPatience);

  void close();

 private:
  // Appends what arrives within the time left; false on timeout or closure.
  bool readMore(std::chrono::steady_clock::time_point deadline);
  bool readUntil(std::string_view marker, std::chrono::steady_clock::time_point deadline, std::size_t& at);
  bool readChunkedData(std::chrono::steady_clock::time_point deadline);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string in_;       // received, not yet consumed
  std::string decoded_;  // chunk data of an event stream not yet returned
  bool closed_ = false;
};

/// Bytes waiting in the kernel on the loopback connections of `port` (IPv4, read
/// from /proc/net/tcp, so Linux only; all zero elsewhere).
struct LoopbackQueues {
  std::uint64_t serverUnread = 0;    // received for the server, not read by it yet
  std::uint64_t clientsUnsent = 0;   // written by clients, not taken by the server's side yet
  int serverSide = 0;                // connections the server has not closed yet
  int clientsWithReplies = 0;        // client connections with bytes to read
};
LoopbackQueues loopbackQueues(unsigned short port);

/// One request on a fresh connection, with the response (status 0 when none came).
TestResponse request(unsigned short port, std::string_view method, std::string_view target,
                     const std::vector<std::string>& headers = {}, std::string_view body = {});

}  // namespace velto::testing
