#pragma once
// The HTTP server's listener: accepts connections and starts a session for each.

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "base/error.h"
#include "server/detail/server_state.h"

namespace velto::http_detail {

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(net::io_context& ioc, std::shared_ptr<Shared> shared)
      : ioc_(ioc), acceptor_(net::make_strand(ioc)), retry_(acceptor_.get_executor()), shared_(std::move(shared)) {}

  Error listen(const tcp::endpoint& endpoint);
  unsigned short port() const;
  void run(std::function<void(const Error&)> onFailure);

  /// Stops accepting; from any thread. `then` runs once the acceptor is closed.
  void close(std::function<void()> then = {});

  /// Stops accepting; only while no I/O thread runs.
  void closeNow();

 private:
  void accept();
  void onAccept(beast::error_code ec, tcp::socket socket);

  net::io_context& ioc_;
  tcp::acceptor acceptor_;
  net::steady_timer retry_;
  std::shared_ptr<Shared> shared_;
  std::function<void(const Error&)> onFailure_;
  std::chrono::milliseconds backoff_{0};
};

// "host:port" → endpoint. An empty host means every IPv4 interface; a name is
// resolved and its first IPv4 address preferred.
Result<tcp::endpoint> listenEndpoint(net::io_context& ioc, const std::string& addr);

}  // namespace velto::http_detail
