#pragma once
// The requests to stop the agent that reach it from outside: Ctrl+C, a termination
// request and a closed terminal (SIGINT, SIGTERM and SIGHUP on POSIX, where SIGPIPE
// is ignored meanwhile; Ctrl+C, Ctrl+Break and the closing of the console window on
// Windows).

#include <chrono>
#include <memory>

namespace velto::platform {

/// While an instance lives, those requests no longer end the process: each one is
/// noted (at most one is kept, like a queue of capacity 1) for wait() to pick up.
/// Create at most one at a time.
class ShutdownSignals {
 public:
  ShutdownSignals();
  /// Restores the default handling.
  ~ShutdownSignals();
  ShutdownSignals(const ShutdownSignals&) = delete;
  ShutdownSignals& operator=(const ShutdownSignals&) = delete;

  /// Blocks until a request arrives (returns at once if one is already noted) and
  /// takes it out.
  void wait();
  /// As wait(), but gives up after `timeout`; true when a request was taken.
  bool waitFor(std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velto::platform
