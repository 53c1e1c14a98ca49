#pragma once
// The statuses the State and its stage records carry, as types, and the one place
// that spells their words on the wire (the State, the report, the console lines).

#include <string_view>

namespace velto {

/// Where one stage of a run stands.
enum class StageStatus {
  Pending,  // not started yet
  Running,
  Done,     // finished without concern
  Warn,     // finished with a concern
  Skipped,  // not measured (progress 100); does not count in the score
  Error,    // the stage function failed or crashed
};

/// Where the agent's run stands. A cancelled run ends in Error too.
enum class RunStatus {
  Idle,  // no run since start-up
  Running,
  Done,  // finished and scored
  Error,
};

/// Where the upload of the last report and the repair channel stand.
enum class RepairStatus {
  None,       // nothing uploaded yet; left out of the State
  UploadOff,  // -no-upload: nothing is ever sent
  UploadFailed,
  Uploaded,   // a benchmark published, or a scan report of an unattended run
  Waiting,    // a scan report uploaded, waiting for a repair session (also between jobs)
  Connected,  // a repair session was accepted
  Running,    // a signed repair action runs
};

/// "pending", "running", "done", "warn", "skipped" or "error".
std::string_view statusWord(StageStatus status);
/// "idle", "running", "done" or "error".
std::string_view statusWord(RunStatus status);
/// "upload-off", "upload-failed", "uploaded", "waiting", "connected" or "running";
/// "" for None.
std::string_view statusWord(RepairStatus status);

/// Whether the stage has finished, whatever its result: done, warn, skipped or error.
bool isFinished(StageStatus status);

}  // namespace velto
