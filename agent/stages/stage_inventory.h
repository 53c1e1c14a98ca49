#pragma once
// Judging of the "inventory" stage: turns the gathered system map and device counts
// into the stage's outcome. Pure, so every case can be checked without a machine.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_value.h"
#include "core/stage_host.h"

namespace velto {

/// A member of the system map as text: absent or null gives "", a text is used as
/// it is, any other value in its default form (numbers shortest, 8 or 15.9).
std::string systemText(const JsonValue& system, std::string_view key);

/// The outcome of the inventory stage. `system` is what collectSystemWindows
/// returned; the counts are the disks (0 when their query failed), network adapters
/// and audio entries. A map holding "error" gives "warn" with score 0; otherwise
/// "done" with 100.
StageOutcome judgeInventory(const JsonValue& system, std::int64_t disks, std::int64_t adapters, std::int64_t audio);

/// The stage: reads and publishes the system map, then counts and judges.
Result<StageOutcome> stageInventory(StageHost& host, const ContextPtr& ctx);

}  // namespace velto
