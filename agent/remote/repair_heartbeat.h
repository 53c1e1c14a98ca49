#pragma once
// Pulses sent beside a running repair action, so the site knows the agent is alive
// while a long action runs. Owned by the repair loop for the length of one action.

#include <chrono>
#include <functional>
#include <thread>

#include "base/context.h"

namespace velto {

class RepairHeartbeat {
 public:
  /// Calls `pulse` with a context that ends when the heartbeat stops or `parent`
  /// ends, every `interval` counted from now (the first call one interval in).
  RepairHeartbeat(const ContextPtr& parent, std::chrono::steady_clock::duration interval,
                  std::function<void(const ContextPtr&)> pulse);
  /// Stops: a pulse in flight is cancelled and the thread joined.
  ~RepairHeartbeat();
  RepairHeartbeat(const RepairHeartbeat&) = delete;
  RepairHeartbeat& operator=(const RepairHeartbeat&) = delete;

 private:
  ContextPtr ctx_;
  CancelFn cancel_;
  std::thread thread_;
};

}  // namespace velto
