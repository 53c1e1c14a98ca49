// Running one repair action and reducing its outcome.
#include <cstdio>

#include "base/context.h"
#include "base/utf8.h"
#include "platform/process.h"
#include "probes/powershell.h"
#include "remote/repair_actions.h"

namespace velto {
namespace {

constexpr std::size_t kMaxOutputBytes = 20000;
constexpr std::string_view kTruncationMarker = "\n\u2026 output truncated";

}  // namespace

std::string trimActionOutput(std::string_view raw) {
  const std::string_view text = trimSpace(raw);
  if (text.size() <= kMaxOutputBytes) return std::string(text);
  std::size_t cut = kMaxOutputBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  std::string out(text.substr(0, cut));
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

ActionResult executeRepairAction(const std::string& id, bool admin, std::optional<std::chrono::milliseconds> limitSet) {
  const RepairAction action = findRepairAction(id);
  if (!action.found) return {"failed", "", "Refused: unknown repair action.", -1, false};
  if (action.admin && !admin) return {"failed", "", "Refused: this action requires the agent to run as administrator.", -1, false};

  // The action's own time limit, descending from no run and no repair loop: stopping
  // the agent's work does not cut a repair short.
  const auto limit = limitSet ? std::chrono::steady_clock::duration(*limitSet)
                              : std::chrono::steady_clock::duration(action.timeLimit);
  auto [ctx, cancel] = Context::withTimeout(Context::background(), limit);
  platform::ProcessOptions options;
  options.window = platform::ProcessOptions::Window::kHidden;
  const platform::ProcessResult run = platform::runProcess(
      ctx, "powershell.exe", {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", action.script},
      options);
  const bool timedOut = ctx->err().code() == ErrorCode::kTimedOut;
  cancel();

  ActionResult result;
  result.output = trimActionOutput(consoleOutputToUtf8(run.output));
  result.exitCode = run.started ? run.exitCode : 0;
  result.restart = action.restart;
  if (timedOut) {
    result.status = "failed";
    result.error = "Timed out after " + durationText(action.timeLimit) + ".";
    result.exitCode = -1;
    return result;
  }
  if (run.error) {
    result.status = "failed";
    result.error = run.error.text();
    if (!result.output.empty()) result.error += "\n" + result.output;
  } else {
    result.status = "done";
  }
  if (id == "check_disk" && result.exitCode == 1) {
    result.status = "done";
    result.error = "CHKDSK found file-system errors. It did not fix them in this read-only scan.";
  }
  return result;
}

}  // namespace velto
