// Running one repair action and reducing its outcome.
#include <cstdio>

#include "remote/repair_actions.h"

namespace velto {
namespace {

constexpr std::size_t kMaxOutputBytes = 20000;
constexpr std::string_view kTruncationMarker = "\n\u2026 output truncated";

std::string_view trimSpace(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string trimActionOutput(std::string_view raw) {
  const std::string_view text = trimSpace(raw);
  if (text.size() <= kMaxOutputBytes) return std::string(text);
  std::string out(text.substr(0, kMaxOutputBytes));
  out += kTruncationMarker;
  return out;
}

std::string durationText(std::chrono::minutes d) {
  const long long total = d.count();
  const long long hours = total / 60, mins = total % 60;
  char buf[48];
  if (hours > 0) {
    std::snprintf(buf, sizeof buf, "%lldh%lldm0s", hours, mins);
  } else {
    std::snprintf(buf, sizeof buf, "%lldm0s", mins);
  }
  return buf;
}

ActionResult executeRepairAction(const std::string& id, bool admin) {
  const RepairActionSpec spec = repairActionSpec(id);
  if (!spec.found) return {"failed", "", "Refused: unknown repair action.", -1, false};
  if (spec.admin && !admin) return {"failed", "", "Refused: this action requires the agent to run as administrator.", -1, false};
  // The process runner lands with the process bridge.
  return {"failed", "", "repair actions cannot run yet", 0, spec.restart};
}

}  // namespace velto
