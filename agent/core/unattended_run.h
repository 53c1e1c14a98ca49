#pragma once
// The console side of an unattended run (-once), for management scripts and remote
// shells: one line per stage as it finishes, then the overall score, the report's
// path and the upload's outcome, and the status the process exits with.

#include <optional>
#include <set>
#include <string>

#include "core/records.h"

namespace velto {

/// Exit status of an unattended run that completed and saved its report (its upload
/// done, failed or turned off).
inline constexpr int kOnceCompleted = 0;
/// Exit status of an unattended run that ended in error (cancelled, crashed, refused).
inline constexpr int kOnceFailed = 1;
/// Exit status of an unattended run that completed but whose report could not be
/// saved on this PC (the upload, if any, done or failed as usual). Not 2, which a bad
/// command line exits with.
inline constexpr int kOnceNotSaved = 3;
/// Exit status after Ctrl+C or a termination request: 128 + SIGINT, as shells report it.
inline constexpr int kOnceInterrupted = 130;

/// "  Processor          done      87  8 threads · 41.2 Gops/s": the label padded to
/// 18 columns, the status to 8, the score right-aligned in 3 ("  -" for a skipped
/// stage, which was not scored), then the summary.
std::string stageLine(const Stage& stage);

/// "  Overall: 87% grade B · <verdict>".
std::string overallLine(const Score& overall);

/// `address` without its "key" query value: the access key of a scan report opens its
/// page to anyone who has it, and a console's output ends up in scripts' logs.
std::string addressWithoutKey(const std::string& address);

/// Follows the State of the one run an unattended agent makes. Feed it every look
/// at the State; it hands back the lines due since the previous look and, once the
/// run and its upload are over, the exit status.
class UnattendedRun {
 public:
  /// `uploads`: false with -no-upload, when there is no upload to wait for.
  explicit UnattendedRun(bool uploads) : uploads_(uploads) {}

  struct Step {
    std::string lines;              // each ending in a line feed; empty when nothing is due
    std::optional<int> exitStatus;  // set once the run is over
  };

  /// `uploadInProgress`: whether the App still uploads the run's report.
  Step next(const State& state, bool uploadInProgress);

 private:
  std::string newlyFinished(const State& state);

  const bool uploads_;
  std::set<std::string> printed_;  // keys of the stages already printed
  bool endPrinted_ = false;        // the overall and report lines are out
};

}  // namespace velto
