// The HTTP server's listener.
#include "server/detail/listener.h"

#include <algorithm>
#include <optional>

#include <boost/asio/dispatch.hpp>

#include "server/detail/session.h"

namespace velto::http_detail {
namespace {

// Errors of accept that pass: the next attempt, a little later, may succeed.
bool isTemporaryAcceptError(const beast::error_code& ec) {
  return ec == net::error::connection_aborted || ec == net::error::connection_reset ||
         ec == net::error::no_descriptors || ec == net::error::no_buffer_space || ec == net::error::no_memory ||
         ec == net::error::interrupted || ec == net::error::try_again || ec == net::error::would_block ||
         ec == net::error::timed_out || ec == boost::system::errc::too_many_files_open_in_system;
}

}  // namespace

Error Listener::listen(const tcp::endpoint& endpoint) {
  beast::error_code ec;
  acceptor_.open(endpoint.protocol(), ec);
#ifndef _WIN32
  // Lets a restarted agent bind while connections of the previous one linger in
  // TIME_WAIT. On Windows the same option would let a second agent share the port.
  if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
#endif
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    acceptor_.close(ignored);
    return Error(ec.message());
  }
  return {};
}

unsigned short Listener::port() const {
  beast::error_code ec;
  const auto ep = acceptor_.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void Listener::run(std::function<void(const Error&)> onFailure) {
  onFailure_ = std::move(onFailure);
  net::dispatch(acceptor_.get_executor(), [self = shared_from_this()] { self->accept(); });
}

/// Stops accepting; from any thread. `then` runs once the acceptor is closed.
void Listener::close(std::function<void()> then) {
  net::dispatch(acceptor_.get_executor(), [self = shared_from_this(), then = std::move(then)] {
    self->closeNow();
    if (then) then();
  });
}

/// Stops accepting; only while no I/O thread runs.
void Listener::closeNow() {
  beast::error_code ec;
  acceptor_.close(ec);
  retry_.cancel();
}

void Listener::accept() {
  if (!acceptor_.is_open()) return;
  acceptor_.async_accept(net::make_strand(ioc_), beast::bind_front_handler(&Listener::onAccept, shared_from_this()));
}

void Listener::onAccept(beast::error_code ec, tcp::socket socket) {
  if (ec) {
    if (!acceptor_.is_open() || shared_->shuttingDown || ec == net::error::operation_aborted) return;
    if (isTemporaryAcceptError(ec)) {
      // Back off as descriptors or memory run short, 5 ms doubling up to 1 s.
      backoff_ = backoff_.count() == 0 ? std::chrono::milliseconds(5)
                                       : std::min(backoff_ * 2, std::chrono::milliseconds(1000));
      retry_.expires_after(backoff_);
      retry_.async_wait([self = shared_from_this()](beast::error_code wec) {
        if (!wec) self->accept();
      });
      return;
    }
    if (onFailure_) onFailure_(Error("accept: " + ec.message()));
    return;
  }
  backoff_ = {};
  std::make_shared<Session>(std::move(socket), shared_)->start();
  accept();
}

// "host:port" → endpoint. An empty host means every IPv4 interface; a name is
// resolved and its first IPv4 address preferred.
Result<tcp::endpoint> listenEndpoint(net::io_context& ioc, const std::string& addr) {
  const auto colon = addr.rfind(':');
  if (colon == std::string::npos) return Error("missing port in address");
  std::string host = addr.substr(0, colon);
  const std::string portText = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return Error("too many colons in address");
  }
  unsigned port = 0;
  if (portText.empty() || portText.size() > 5 ||
      !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      (port = static_cast<unsigned>(std::stoul(portText))) > 65535)
    return Error("invalid port \"" + portText + "\"");

  if (host.empty()) return tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port));
  beast::error_code ec;
  const auto address = net::ip::make_address(host, ec);
  if (!ec) return tcp::endpoint(address, static_cast<unsigned short>(port));
  tcp::resolver resolver(ioc);
  const auto results = resolver.resolve(host, portText, ec);
  if (ec) return Error("lookup " + host + ": " + ec.message());
  std::optional<tcp::endpoint> chosen;
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v4()) {
      chosen = entry.endpoint();
      break;
    }
    if (!chosen) chosen = entry.endpoint();
  }
  if (!chosen) return Error("lookup " + host + ": no such host");
  return *chosen;
}

}  // namespace velto::http_detail
