#pragma once
// Cancellable contexts: the one way work is stopped in the agent. A context ends
// when its cancel function is called, when its deadline passes, or when its parent
// ends. Runs, stages, the repair loop, HTTP transfers and child processes all take
// one.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.h"

namespace velto {

class Context;
using ContextPtr = std::shared_ptr<Context>;
using CancelFn = std::function<void()>;

/// Text of the error of a context ended by its cancel function.
inline constexpr const char* kContextCanceled = "context canceled";
/// Text of the error of a context ended by its deadline.
inline constexpr const char* kDeadlineExceeded = "context deadline exceeded";

class Context : public std::enable_shared_from_this<Context> {
 public:
  using Clock = std::chrono::steady_clock;

  /// A context that never ends.
  static ContextPtr background();
  /// A child that ends when `cancel` is called or the parent ends.
  static std::pair<ContextPtr, CancelFn> withCancel(const ContextPtr& parent);
  /// A child that also ends `timeout` from now (or at the parent's earlier deadline).
  static std::pair<ContextPtr, CancelFn> withTimeout(const ContextPtr& parent, Clock::duration timeout);

  /// True once the context has ended.
  bool done() const;
  /// Why the context ended: "context canceled" (ErrorCode::kCancelled) or "context
  /// deadline exceeded" (ErrorCode::kTimedOut); empty while it runs.
  Error err() const;
  std::optional<Clock::time_point> deadline() const { return deadline_; }

  /// Blocks until the context ends or `d` passes. Returns true when the context ended.
  bool waitFor(Clock::duration d) const;
  bool waitUntil(Clock::time_point t) const;

  /// Registration of a callback that runs once when the context ends (at once, on
  /// the calling thread, if it has already ended). Destroying the handle unregisters
  /// it and waits for a callback that is running right then, so the callback may
  /// safely refer to objects that outlive the handle.
  class Callback {
   public:
    Callback() = default;
    Callback(Callback&&) noexcept;
    Callback& operator=(Callback&&) noexcept;
    Callback(const Callback&) = delete;
    Callback& operator=(const Callback&) = delete;
    ~Callback();

   private:
    friend class Context;
    Callback(std::weak_ptr<Context> owner, std::uint64_t id) : owner_(std::move(owner)), id_(id) {}
    void release();
    std::weak_ptr<Context> owner_;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] Callback onDone(std::function<void()> fn);

  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context();

  /// Ends the context (and its children) as cancelled. Idempotent.
  void cancel() { end(ErrorCode::kCancelled); }

 private:
  struct Token {};

 public:
  Context(Token, std::optional<Clock::time_point> deadline) : deadline_(deadline) {}

 private:
  static std::pair<ContextPtr, CancelFn> child(const ContextPtr& parent, std::optional<Clock::time_point> deadline);
  /// Ends the context (and its children) for `why` (kCancelled or kTimedOut).
  void end(ErrorCode why);
  void adopt(const ContextPtr& child);
  void forget(const Context* child);

  const std::optional<Clock::time_point> deadline_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::optional<ErrorCode> ended_;  // why, once the context has ended
  std::weak_ptr<Context> parent_;
  std::vector<std::weak_ptr<Context>> children_;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks_;
  std::uint64_t nextCallbackId_ = 1;
  std::uint64_t runningCallback_ = 0;  // id of the callback running right now, if any
  mutable std::condition_variable callbackDone_;
};

}  // namespace velto
