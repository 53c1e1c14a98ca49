#include "core/unattended_run.h"

#include <cstdio>

#include "base/text_format.h"

namespace velto {
namespace {

// Pads `text` with blanks to `width` characters (UTF-8 code points, so a label with
// an accent keeps the columns); longer text is kept whole.
std::string padded(const std::string& text, std::size_t width) {
  std::size_t chars = 0;
  for (const unsigned char c : text) chars += (c & 0xC0) != 0x80;
  return chars >= width ? text : text + std::string(width - chars, ' ');
}

}  // namespace

std::string stageLine(const Stage& stage) {
  const std::string score =
      stage.status == StageStatus::Skipped ? "  -" : formatText("%3lld", static_cast<long long>(stage.score));
  std::string line = "  " + padded(stage.label.empty() ? stage.key : stage.label, 18) + " " +
                     padded(std::string(statusWord(stage.status)), 8) + " " + score;
  if (!stage.summary.empty()) line += "  " + stage.summary;
  return line + "\n";
}

std::string overallLine(const Score& overall) {
  std::string line = formatText("  Overall: %lld%% grade ", static_cast<long long>(overall.percent)) + overall.grade;
  if (!overall.verdict.empty()) line += " \u00B7 " + overall.verdict;
  return line + "\n";
}

std::string addressWithoutKey(const std::string& address) {
  for (const char* mark : {"?key=", "&key="}) {
    const std::size_t at = address.rfind(mark);
    if (at == std::string::npos) continue;
    const std::size_t end = address.find('&', at + 1);
    std::string rest = end == std::string::npos ? "" : address.substr(end + 1);
    std::string out = address.substr(0, at);
    if (!rest.empty()) out += (mark[0] == '?' ? "?" : "&") + rest;
    return out;
  }
  return address;
}

std::string UnattendedRun::newlyFinished(const State& state) {
  std::string lines;
  for (const Stage& s : state.stages) {
    if (!isFinished(s.status) || printed_.count(s.key)) continue;
    printed_.insert(s.key);
    lines += stageLine(s);
  }
  return lines;
}

UnattendedRun::Step UnattendedRun::next(const State& state, bool uploadInProgress) {
  Step step;
  if (state.status != RunStatus::Done && state.status != RunStatus::Error) {
    step.lines = newlyFinished(state);
    return step;
  }
  if (state.status == RunStatus::Error) {
    step.lines = newlyFinished(state);
    step.lines += "  Stopped: " + (state.error.empty() ? std::string("unknown error") : state.error) + "\n";
    step.exitStatus = kOnceFailed;
    return step;
  }
  if (!endPrinted_) {
    endPrinted_ = true;
    step.lines = newlyFinished(state);
    if (state.report) step.lines += overallLine(state.report->overall);
    step.lines += state.reportPath.empty() ? "  Report: not saved (see the log on the local page)\n"
                                           : "  Report: " + state.reportPath + "\n";
  }
  // Completed either way; a report that is not on this PC has a status of its own.
  const int completed = state.reportPath.empty() ? kOnceNotSaved : kOnceCompleted;
  if (!uploads_) {
    step.lines += "  Upload: off (-no-upload); the report stays on this PC\n";
    step.exitStatus = completed;
    return step;
  }
  if (uploadInProgress) return step;
  if (!state.uploadUrl.empty()) {
    step.lines += "  Uploaded: " + addressWithoutKey(state.uploadUrl) + "\n";
  } else {
    // The upload's own "repair" row says why (the site's answer or the network error).
    std::string why = "Upload failed.";
    if (state.repairStatus == RepairStatus::UploadFailed && state.log) {
      for (auto it = state.log->rbegin(); it != state.log->rend(); ++it) {
        if (it->level == "repair") {
          why = it->message;
          break;
        }
      }
    }
    step.lines += "  " + why + "\n";
  }
  // The run completed, whatever became of the upload.
  step.exitStatus = completed;
  return step;
}

}  // namespace velto
