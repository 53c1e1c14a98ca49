#pragma once
// The words a run writes into stage records and reports of its own, beside those
// the stages write: the finding of a stage that failed, the reason on a stage left
// out, and the note a scan report of a standard user ends with.

#include <string>

#include "core/records.h"

namespace velto {

/// The summary of a stage the run left out (one that needs the page, without it).
inline constexpr const char* kNotRunReason = "Not run in this pass";

/// The one finding of a stage whose function failed or crashed: "critical",
/// "<key> test failed", the error's text.
inline Finding failedStageFinding(const std::string& key, const std::string& error) {
  return {"critical", key + " test failed", error, ""};
}

/// The last finding of a scan report made without administrator rights.
inline Finding administratorFinding() {
  return {"warn", "Repair jobs need administrator rights",
          "The agent is running as a standard user. Diagnostics still work, but repair jobs that change Windows "
          "are refused before they run.",
          "Close the agent, right-click VeltoPcRepair.exe and choose Run as administrator, then upload the report "
          "again."};
}

}  // namespace velto
