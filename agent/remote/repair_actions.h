#pragma once
// The fixed catalogue of repair actions a signed job may name, and the runner that
// executes one and reduces its outcome to what is posted back to the repair site.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

/// One catalogue entry. `found` is false (and the rest empty) for an unknown id.
struct RepairAction {
  std::string script;  // passed to PowerShell unchanged, no preamble
  std::chrono::minutes timeLimit{0};
  bool restart = false;  // reported as "rebootRequired"
  bool admin = false;    // needs an elevated agent
  bool found = false;
};

/// Looks an action id up; ids match exactly, letter case included.
RepairAction findRepairAction(const std::string& id);

/// The ids of the catalogue, in catalogue order.
const std::vector<std::string>& repairActionIds();

/// What running an action produced.
struct ActionResult {
  std::string status;  // "done" or "failed"
  std::string output;
  std::string error;
  std::int64_t exitCode = 0;
  bool restart = false;
};

/// Runs a catalogue action with its own time limit (bound to no run and no repair
/// loop) and a hidden window. Refuses unknown ids and, without `admin`, actions that
/// need administrator rights. `limit`, when set, replaces the action's own time limit
/// (RemoteTimings::actionLimit); the reported "Timed out after" text still names the
/// catalogue limit.
ActionResult executeRepairAction(const std::string& id, bool admin,
                                 std::optional<std::chrono::milliseconds> limit = std::nullopt);

/// Output as reported: trimmed, and cut to 20,000 bytes followed by "\n… output
/// truncated" when longer.
std::string trimActionOutput(std::string_view raw);

/// A duration rounded to whole minutes in the "1h5m0s" form ("50m0s", "2m0s").
std::string durationText(std::chrono::minutes d);

}  // namespace velto
