#include "support/http_test_client.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <sstream>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace velto::testing {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

std::optional<TestResponse> parseHead(std::string_view head) {
  TestResponse r;
  const auto lineEnd = head.find("\r\n");
  const std::string_view statusLine = head.substr(0, lineEnd);
  if (!statusLine.starts_with("HTTP/1.") || statusLine.size() < 12) return std::nullopt;
  r.status = std::stoi(std::string(statusLine.substr(9, 3)));
  std::size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(pos, end - pos);
    if (const auto colon = line.find(':'); colon != std::string_view::npos)
      r.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    pos = end + 2;
  }
  return r;
}

}  // namespace

std::string TestResponse::header(std::string_view name) const {
  const std::string want = lower(name);
  for (const auto& [n, v] : headers) {
    if (lower(n) == want) return v;
  }
  return {};
}

bool TestResponse::hasHeader(std::string_view name) const {
  const std::string want = lower(name);
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == want; });
}

struct TestConnection::Impl {
  net::io_context ioc;
  tcp::socket socket{ioc};
};

TestConnection::TestConnection() : impl_(std::make_unique<Impl>()) {}
TestConnection::~TestConnection() { close(); }

bool TestConnection::connect(unsigned short port) {
  boost::system::error_code ec;
  impl_->socket.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), ec);
  return !ec;
}

bool TestConnection::send(std::string_view bytes) {
  boost::system::error_code ec;
  net::write(impl_->socket, net::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

bool TestConnection::sendRequest(std::string_view method, std::string_view target,
                                 const std::vector<std::string>& headers, std::string_view body) {
  std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& h : headers) req += h + "\r\n";
  if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n";
  req += body;
  return send(req);
}

bool TestConnection::readMore(Clock::time_point deadline) {
  if (closed_) return false;
  std::array<char, 16384> buf;
  bool done = false;
  boost::system::error_code result;
  std::size_t got = 0;
  impl_->socket.async_read_some(net::buffer(buf), [&](boost::system::error_code ec, std::size_t n) {
    done = true;
    result = ec;
    got = n;
  });
  impl_->ioc.restart();
  const auto now = Clock::now();
  impl_->ioc.run_for(deadline > now ? deadline - now : Clock::duration::zero());
  if (!done) {
    boost::system::error_code ignored;
    impl_->socket.cancel(ignored);
    impl_->ioc.restart();
    impl_->ioc.run();  // let the cancelled read finish
    if (got > 0) in_.append(buf.data(), got);
    return got > 0;
  }
  if (result) {
    closed_ = true;
    return false;
  }
  in_.append(buf.data(), got);
  return true;
}

bool TestConnection::readUntil(std::string_view marker, Clock::time_point deadline, std::size_t& at) {
  for (;;) {
    at = in_.find(marker);
    if (at != std::string::npos) return true;
    if (!readMore(deadline)) return false;
  }
}

std::optional<TestResponse> TestConnection::readHeader(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::size_t end = 0;
  if (!readUntil("\r\n\r\n", deadline, end)) return std::nullopt;
  auto r = parseHead(std::string_view(in_).substr(0, end));
  in_.erase(0, end + 4);
  if (r && r->status == 100) return readHeader(timeout);  // an interim "100 Continue"
  return r;
}

std::optional<TestResponse> TestConnection::readResponse(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  auto r = readHeader(timeout);
  if (!r) return std::nullopt;
  if (r->status == 204 || r->status == 304) return r;
  if (const std::string length = r->header("Content-Length"); !length.empty()) {
    const std::size_t n = std::stoul(length);
    while (in_.size() < n) {
      if (!readMore(deadline)) return std::nullopt;
    }
    r->body = in_.substr(0, n);
    in_.erase(0, n);
    return r;
  }
  if (lower(r->header("Transfer-Encoding")) == "chunked") {
    for (;;) {
      std::size_t end = 0;
      if (!readUntil("\r\n", deadline, end)) return std::nullopt;
      const std::size_t size = std::stoul(in_.substr(0, end), nullptr, 16);
      in_.erase(0, end + 2);
      while (in_.size() < size + 2) {
        if (!readMore(deadline)) return std::nullopt;
      }
      r->body += in_.substr(0, size);
      in_.erase(0, size + 2);
      if (size == 0) return r;
    }
  }
  while (readMore(deadline)) {
  }
  if (!closed_) return std::nullopt;  // timed out before the end
  r->body = std::move(in_);
  in_.clear();
  return r;
}

bool TestConnection::readChunkedData(Clock::time_point deadline) {
  std::size_t end = 0;
  if (!readUntil("\r\n", deadline, end)) return false;
  const std::size_t size = std::stoul(in_.substr(0, end), nullptr, 16);
  while (in_.size() < end + 2 + size + 2) {
    if (!readMore(deadline)) return false;
  }
  decoded_ += in_.substr(end + 2, size);
  in_.erase(0, end + 2 + size + 2);
  return size > 0;
}

std::optional<std::string> TestConnection::readEvent(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (const auto end = decoded_.find("\n\n"); end != std::string::npos) {
      std::string event = decoded_.substr(0, end + 2);
      decoded_.erase(0, end + 2);
      return event;
    }
    if (!readChunkedData(deadline)) return std::nullopt;
  }
}

bool TestConnection::expect(std::string_view text, std::chrono::milliseconds timeout) {
  std::size_t at = 0;
  if (!readUntil(text, Clock::now() + timeout, at)) return false;
  in_.erase(0, at + text.size());
  return true;
}

bool TestConnection::waitClosed(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!closed_) {
    if (!readMore(deadline) && !closed_) return false;
  }
  return true;
}

void TestConnection::close() {
  boost::system::error_code ignored;
  impl_->socket.close(ignored);
}

LoopbackQueues loopbackQueues(unsigned short port) {
  LoopbackQueues q;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const auto portOf = [](const std::string& address) {
      return static_cast<unsigned short>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
    };
    const std::uint64_t tx = std::stoull(queues.substr(0, queues.find(':')), nullptr, 16);
    const std::uint64_t rx = std::stoull(queues.substr(queues.find(':') + 1), nullptr, 16);
    // The server's side of a connection, in any state but closed (TIME_WAIT) and
    // listening: CLOSE_WAIT is a connection the client closed and the server not yet.
    if (portOf(local) == port && state != "06" && state != "0A") {
      q.serverUnread += rx;
      ++q.serverSide;
    }
    if (portOf(remote) == port && state == "01") {
      q.clientsUnsent += tx;
      if (rx > 0) ++q.clientsWithReplies;
    }
  }
  return q;
}

TestResponse request(unsigned short port, std::string_view method, std::string_view target,
                     const std::vector<std::string>& headers, std::string_view body) {
  TestConnection c;
  if (!c.connect(port) || !c.sendRequest(method, target, headers, body)) return {};
  return c.readResponse().value_or(TestResponse{});
}

}  // namespace velto::testing
