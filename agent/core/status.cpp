#include "core/status.h"

namespace velto {

std::string_view statusWord(StageStatus status) {
  switch (status) {
    case StageStatus::Pending: return "pending";
    case StageStatus::Running: return "running";
    case StageStatus::Done: return "done";
    case StageStatus::Warn: return "warn";
    case StageStatus::Skipped: return "skipped";
    case StageStatus::Error: return "error";
  }
  return "error";
}

std::string_view statusWord(RunStatus status) {
  switch (status) {
    case RunStatus::Idle: return "idle";
    case RunStatus::Running: return "running";
    case RunStatus::Done: return "done";
    case RunStatus::Error: return "error";
  }
  return "error";
}

std::string_view statusWord(RepairStatus status) {
  switch (status) {
    case RepairStatus::None: return "";
    case RepairStatus::UploadOff: return "upload-off";
    case RepairStatus::UploadFailed: return "upload-failed";
    case RepairStatus::Uploaded: return "uploaded";
    case RepairStatus::Waiting: return "waiting";
    case RepairStatus::Connected: return "connected";
    case RepairStatus::Running: return "running";
  }
  return "";
}

bool isFinished(StageStatus status) {
  return status == StageStatus::Done || status == StageStatus::Warn || status == StageStatus::Skipped ||
         status == StageStatus::Error;
}

}  // namespace velto
