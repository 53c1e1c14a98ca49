#include "base/context.h"

#include <algorithm>
#include <map>
#include <thread>

namespace velto {
namespace {

// Fires deadlines: one thread for the process, started on first use, holding weak
// references so a finished context is not kept alive by its timer.
class DeadlineTimer {
 public:
  static DeadlineTimer& instance() {
    static DeadlineTimer* timer = new DeadlineTimer();  // lives until the process exits
    return *timer;
  }

  /// Runs `fire` at `when`; it holds only a weak reference to its context.
  void add(Context::Clock::time_point when, std::function<void()> fire) {
    std::lock_guard lock(mu_);
    queue_.emplace(when, std::move(fire));
    cv_.notify_one();
  }

 private:
  DeadlineTimer() { std::thread([this] { loop(); }).detach(); }

  void loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      const auto first = queue_.begin();
      if (Context::Clock::now() < first->first) {
        cv_.wait_until(lock, first->first);
        continue;
      }
      std::function<void()> fire = std::move(first->second);
      queue_.erase(first);
      lock.unlock();
      fire();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Context::Clock::time_point, std::function<void()>> queue_;
};

}  // namespace

ContextPtr Context::background() {
  static ContextPtr root = std::make_shared<Context>(Token{}, std::nullopt);
  return root;
}

std::pair<ContextPtr, CancelFn> Context::withCancel(const ContextPtr& parent) {
  return child(parent, parent ? parent->deadline_ : std::nullopt);
}

std::pair<ContextPtr, CancelFn> Context::withTimeout(const ContextPtr& parent, Clock::duration timeout) {
  auto when = Clock::now() + timeout;
  if (parent && parent->deadline_ && *parent->deadline_ < when) when = *parent->deadline_;
  auto result = child(parent, when);
  DeadlineTimer::instance().add(when, [weak = std::weak_ptr<Context>(result.first)] {
    if (auto c = weak.lock()) c->end(ErrorCode::kTimedOut);
  });
  return result;
}

std::pair<ContextPtr, CancelFn> Context::child(const ContextPtr& parent, std::optional<Clock::time_point> deadline) {
  auto ctx = std::make_shared<Context>(Token{}, deadline);
  if (parent) {
    ctx->parent_ = parent;
    parent->adopt(ctx);
  }
  std::weak_ptr<Context> weak = ctx;
  return {ctx, [weak] {
            if (auto c = weak.lock()) c->cancel();
          }};
}

Context::~Context() {
  if (auto parent = parent_.lock()) parent->forget(this);
}

void Context::adopt(const ContextPtr& child) {
  std::optional<ErrorCode> ended;
  {
    std::lock_guard lock(mu_);
    ended = ended_;
    if (!ended) {
      // Drop the entries of children that are gone, so a long-lived parent stays small.
      std::erase_if(children_, [](const std::weak_ptr<Context>& c) { return c.expired(); });
      children_.push_back(child);
    }
  }
  if (ended) child->end(*ended);
}

void Context::forget(const Context* child) {
  std::lock_guard lock(mu_);
  std::erase_if(children_, [child](const std::weak_ptr<Context>& c) {
    auto p = c.lock();
    return !p || p.get() == child;
  });
}

void Context::end(ErrorCode why) {
  std::vector<std::weak_ptr<Context>> children;
  std::unique_lock lock(mu_);
  if (ended_) return;
  ended_ = why;
  children.swap(children_);
  cv_.notify_all();
  // Callbacks are taken one at a time, so a handle released meanwhile either removes
  // its callback before it runs or waits for it to finish.
  while (!callbacks_.empty()) {
    auto [id, fn] = std::move(callbacks_.front());
    callbacks_.erase(callbacks_.begin());
    runningCallback_ = id;
    lock.unlock();
    fn();
    lock.lock();
    runningCallback_ = 0;
    callbackDone_.notify_all();
  }
  lock.unlock();
  for (auto& weak : children) {
    if (auto c = weak.lock()) c->end(why);
  }
}

bool Context::done() const {
  std::lock_guard lock(mu_);
  return ended_.has_value();
}

Error Context::err() const {
  std::lock_guard lock(mu_);
  if (!ended_) return Error();
  return Error(*ended_, *ended_ == ErrorCode::kTimedOut ? kDeadlineExceeded : kContextCanceled);
}

bool Context::waitFor(Clock::duration d) const { return waitUntil(Clock::now() + d); }

bool Context::waitUntil(Clock::time_point t) const {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, t, [this] { return ended_.has_value(); });
}

Context::Callback Context::onDone(std::function<void()> fn) {
  std::unique_lock lock(mu_);
  if (ended_) {
    lock.unlock();
    fn();
    return {};
  }
  const std::uint64_t id = nextCallbackId_++;
  callbacks_.emplace_back(id, std::move(fn));
  return Callback(weak_from_this(), id);
}

Context::Callback::Callback(Callback&& other) noexcept
    : owner_(std::move(other.owner_)), id_(std::exchange(other.id_, 0)) {}

Context::Callback& Context::Callback::operator=(Callback&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::move(other.owner_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Context::Callback::~Callback() { release(); }

void Context::Callback::release() {
  if (id_ == 0) return;
  if (auto ctx = owner_.lock()) {
    std::unique_lock lock(ctx->mu_);
    std::erase_if(ctx->callbacks_, [this](const auto& entry) { return entry.first == id_; });
    // A callback already taken out by cancel may be running on another thread.
    ctx->callbackDone_.wait(lock, [&] { return ctx->runningCallback_ != id_; });
  }
  id_ = 0;
}

}  // namespace velto
