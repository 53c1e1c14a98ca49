#include "remote/repair_heartbeat.h"

namespace velto {

RepairHeartbeat::RepairHeartbeat(const ContextPtr& parent, std::chrono::steady_clock::duration interval,
                                 std::function<void(const ContextPtr&)> pulse) {
  auto [ctx, cancel] = Context::withCancel(parent);
  ctx_ = ctx;
  cancel_ = cancel;
  thread_ = std::thread([ctx = ctx_, interval, pulse = std::move(pulse)] {
    const auto start = std::chrono::steady_clock::now();
    // Ticks are counted from the start, so a slow pulse does not shift the next one.
    for (long tick = 1;; ++tick) {
      if (ctx->waitUntil(start + tick * interval)) return;
      pulse(ctx);
      // A pulse that took longer than an interval skips the ticks it overran.
      const auto done = std::chrono::steady_clock::now();
      while (start + (tick + 1) * interval <= done) ++tick;
    }
  });
}

RepairHeartbeat::~RepairHeartbeat() {
  cancel_();
  if (thread_.joinable()) thread_.join();
}

}  // namespace velto
