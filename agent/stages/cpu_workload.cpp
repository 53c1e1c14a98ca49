#include "stages/cpu_workload.h"

#include <atomic>
#include <thread>
#include <vector>

#include "base/optimizer_barrier.h"
#include "platform/clock.h"

namespace velto {

[[gnu::noinline]] void runOpsBatch() {
  // The barrier makes the counter opaque to the compiler, so it can neither drop the
  // loop nor count ahead; it emits nothing, leaving add, cmp and jne per iteration.
  for (std::uint64_t i = 0; i < kOpsPerBatch; ++i) opaqueRegister(i);
}

namespace {

// Joins every started worker on every way out, also when starting a later one throws.
class WorkerGroup {
 public:
  ~WorkerGroup() { join(); }
  template <class Fn>
  void start(Fn fn) { threads_.emplace_back(fn); }
  void join() {
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  std::vector<std::thread> threads_;
};

}  // namespace

double benchmarkOps(const ContextPtr& ctx, int workers, std::chrono::steady_clock::duration duration) {
  const double seconds = toSeconds(duration);
  if (workers < 1 || seconds <= 0) return 0;
  std::atomic<std::uint64_t> ops{0};
  const auto deadline = std::chrono::steady_clock::now() + duration;
  const auto worker = [&ops, &ctx, deadline] {
    while (std::chrono::steady_clock::now() < deadline && !ctx->done()) {
      runOpsBatch();
      ops.fetch_add(kOpsPerBatch, std::memory_order_relaxed);
    }
  };
  {
    WorkerGroup group;
    for (int w = 0; w < workers; ++w) group.start(worker);
    group.join();
  }
  return static_cast<double>(ops.load()) / seconds;
}

SustainedLoad::SustainedLoad(ContextPtr ctx, int workers) : ctx_(std::move(ctx)) {
  const auto worker = [this] {
    while (!stop_.load(std::memory_order_relaxed) && !ctx_->done()) {
      runOpsBatch();
      ops_.fetch_add(kOpsPerBatch, std::memory_order_relaxed);
    }
  };
  try {
    for (int w = 0; w < workers; ++w) threads_.emplace_back(worker);
  } catch (...) {
    stopAndJoin();  // the workers already started, when starting a later one throws
    throw;
  }
}

SustainedLoad::~SustainedLoad() { stopAndJoin(); }

void SustainedLoad::stopAndJoin() {
  stop_ = true;
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

double SustainedLoad::measureWindow(std::chrono::steady_clock::duration window) {
  const double seconds = toSeconds(window);
  if (seconds <= 0) return 0;
  const std::uint64_t before = ops();
  ctx_->waitUntil(std::chrono::steady_clock::now() + window);
  return static_cast<double>(ops() - before) / seconds;
}

void SustainedLoad::startTimeline(std::chrono::steady_clock::duration window) {
  window_ = window;
  windowsDone_ = 0;
  mark_ = ops();
  timelineStart_ = std::chrono::steady_clock::now();
}

double SustainedLoad::nextWindow() {
  const double seconds = toSeconds(window_);
  if (seconds <= 0) return 0;
  ++windowsDone_;
  ctx_->waitUntil(timelineStart_ + window_ * windowsDone_);
  const std::uint64_t now = ops();
  const std::uint64_t done = now - mark_;
  mark_ = now;
  return static_cast<double>(done) / seconds;
}

}  // namespace velto
