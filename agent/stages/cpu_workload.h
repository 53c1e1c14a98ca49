#pragma once
// The processor workload: an empty counted loop run by one or more threads for a
// fixed time, counted in batches through one shared atomic counter.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "base/context.h"

namespace velto {

/// Operations per batch. The shared counter, the clock and the context are touched
/// once per batch, so the workers share almost nothing while they count.
inline constexpr std::uint64_t kOpsPerBatch = 250'000;

/// One batch: kOpsPerBatch iterations of a loop whose body is empty, each iteration
/// one increment, one compare and one branch on a register counter. Kept out of line
/// so every caller runs the same machine code.
void runOpsBatch();

/// Starts `workers` threads that repeat batches until `duration` (fixed once, before
/// the first thread starts) has passed or `ctx` ends, both tested only between
/// batches, and waits for all of them. Returns the operations counted per second of
/// the nominal duration (a batch that ends after the deadline still counts in full);
/// 0 for no workers or a duration of zero.
double benchmarkOps(const ContextPtr& ctx, int workers, std::chrono::steady_clock::duration duration);

/// The sustained all-core load: `workers` threads repeat batches from construction
/// until destruction or until `ctx` ends (tested between batches), so the processor
/// stays loaded while the caller reads its sensors between measuring windows.
class SustainedLoad {
 public:
  SustainedLoad(ContextPtr ctx, int workers);
  /// Stops the workers after their current batch and waits for them.
  ~SustainedLoad();
  SustainedLoad(const SustainedLoad&) = delete;
  SustainedLoad& operator=(const SustainedLoad&) = delete;

  /// Waits one window of `window` (less when the context ends first) and returns the
  /// operations of the batches completed within it per second of the nominal
  /// window; 0 for a window of zero.
  double measureWindow(std::chrono::steady_clock::duration window);

  /// Starts a fixed timeline of windows of `window` each from now: window i ends at
  /// now + (i + 1) × window, whatever the caller does between two windows (reading
  /// the sensors), so the windows neither stretch nor drift, and each batch is
  /// counted in exactly one window.
  void startTimeline(std::chrono::steady_clock::duration window);
  /// Waits for the end of the timeline's next window (less when the context ends
  /// first) and returns the operations of the batches completed since the previous
  /// window ended per second of the nominal window; 0 for a window of zero.
  double nextWindow();

  /// Operations of every batch completed so far.
  std::uint64_t ops() const { return ops_.load(std::memory_order_relaxed); }

 private:
  void stopAndJoin();

  ContextPtr ctx_;
  std::chrono::steady_clock::time_point timelineStart_{};
  std::chrono::steady_clock::duration window_{};
  std::int64_t windowsDone_ = 0;
  std::uint64_t mark_ = 0;  // ops() where the previous window of the timeline ended
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> ops_{0};
  std::vector<std::thread> threads_;
};

}  // namespace velto
