#pragma once
// The link from an event stream's subscriber queue to its session.

#include <functional>
#include <mutex>
#include <optional>

#include <boost/asio/post.hpp>

#include "server/detail/server_state.h"

namespace velto::http_detail {

// Wakes an event-stream session when its subscriber queue receives a snapshot. The
// queue calls it on the broadcasting thread, so it only posts; disarm() makes sure
// nothing is posted once the session is gone.
class StreamWaker {
 public:
  using Executor = beast::tcp_stream::executor_type;

  void arm(Executor executor, std::function<void()> wake) {
    std::lock_guard lock(mu_);
    executor_.emplace(std::move(executor));
    wake_ = std::move(wake);
  }

  void disarm() {
    std::lock_guard lock(mu_);
    executor_.reset();
    wake_ = nullptr;
  }

  void fire() {
    std::lock_guard lock(mu_);
    if (executor_) net::post(*executor_, wake_);
  }

 private:
  std::mutex mu_;
  std::optional<Executor> executor_;
  std::function<void()> wake_;
};

}  // namespace velto::http_detail
