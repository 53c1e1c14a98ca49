// HttpServer: owns the I/O threads, the worker pool, the listener and the state the
// sessions share, and winds them down in order. The parts are in listener.cpp,
// session.cpp and event_stream.cpp, behind the private headers in server/detail/.
#include "server/http_server.h"

#include <algorithm>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>

#include "base/context.h"
#include "server/detail/listener.h"
#include "server/detail/session.h"

namespace velto {

using namespace http_detail;

struct HttpServer::Impl {
  explicit Impl(HttpServerOptions opts)
      : options(opts), workers(static_cast<std::size_t>(std::max(1, opts.workerThreads))) {
    shared = std::make_shared<Shared>();
    shared->options = opts;
    shared->logError = opts.logError;
    shared->workers = &workers;
  }

  HttpServerOptions options;
  net::io_context ioc;  // declared before everything that posts to it
  net::thread_pool workers;
  std::shared_ptr<Shared> shared;
  std::shared_ptr<Listener> listener;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  std::mutex mu;  // serialises listen, serve and shutdown
  bool serving = false;
  bool stopped = false;
};

HttpServer::HttpServer(HttpServerOptions options) : impl_(std::make_unique<Impl>(options)) {}

HttpServer::~HttpServer() {
  (void)shutdown(Clock::now());
  // Blocking replies still running hold no I/O thread; wait for them before the
  // io_context they post their results to goes away.
  impl_->workers.join();
}

Error HttpServer::listen(const std::string& addr) {
  std::lock_guard lock(impl_->mu);
  const auto fail = [&](const Error& e) { return Error("listen tcp " + addr + ": " + e.text()); };
  if (impl_->listener) return fail(Error("already listening"));
  Result<tcp::endpoint> endpoint = listenEndpoint(impl_->ioc, addr);
  if (endpoint.error()) return fail(endpoint.error());
  auto listener = std::make_shared<Listener>(impl_->ioc, impl_->shared);
  if (Error e = listener->listen(endpoint.value())) return fail(e);
  impl_->listener = std::move(listener);
  return {};
}

unsigned short HttpServer::port() const {
  std::lock_guard lock(impl_->mu);
  return impl_->listener ? impl_->listener->port() : 0;
}

void HttpServer::serve(std::shared_ptr<RequestHandler> handler, std::function<void(const Error&)> onFailure) {
  std::lock_guard lock(impl_->mu);
  if (!impl_->listener || impl_->serving || impl_->stopped) return;
  impl_->shared->handler = std::move(handler);
  impl_->serving = true;
  impl_->work.emplace(impl_->ioc.get_executor());
  impl_->listener->run(std::move(onFailure));
  for (int i = 0; i < std::max(1, impl_->options.ioThreads); ++i)
    impl_->threads.emplace_back([this] { runIo(); });
}

// The sessions guard every step that runs outside Beast; this is the last line for
// anything else thrown on an I/O thread: the handler that threw is dropped (and with
// it, at worst, its connection) and the thread goes on serving the others.
void HttpServer::runIo() {
  for (;;) {
    std::string reason;
    try {
      impl_->ioc.run();
      return;
    } catch (const std::exception& e) {
      reason = e.what();
    } catch (...) {
      reason = "unknown exception";
    }
    if (impl_->shared->logError) impl_->shared->logError("http: connection dropped: " + reason);
  }
}

void HttpServer::stopAccepting() {
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->listener) return;
    if (!impl_->serving || impl_->stopped) {
      impl_->listener->closeNow();  // no I/O thread runs that could use it
      return;
    }
    listener = impl_->listener;
  }
  // The acceptor belongs to its strand; the I/O threads run until shutdown, which
  // the lock above shows has not begun. The wait is bounded all the same.
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  listener->close([closed] { closed->set_value(); });
  done.wait_for(std::chrono::seconds(5));
}

Error HttpServer::shutdown(Clock::time_point deadline) {
  std::lock_guard lock(impl_->mu);
  if (impl_->stopped) return {};
  impl_->stopped = true;
  Shared& shared = *impl_->shared;
  shared.shuttingDown = true;
  if (!impl_->serving) {
    if (impl_->listener) impl_->listener->closeNow();
    return {};
  }
  impl_->listener->close();
  for (const auto& s : shared.openSessions()) s->closeIfIdle();
  const bool clean = shared.waitAllClosedUntil(deadline);
  if (!clean) {
    for (const auto& s : shared.openSessions()) s->forceClose();
    shared.waitAllClosedUntil(Clock::now() + std::chrono::seconds(1));
  }
  impl_->work.reset();
  impl_->ioc.stop();
  for (auto& t : impl_->threads) t.join();
  impl_->threads.clear();
  impl_->listener->closeNow();  // in case the stop overtook the close posted above
  return clean ? Error() : Error(ErrorCode::kTimedOut, kDeadlineExceeded);
}

}  // namespace velto
