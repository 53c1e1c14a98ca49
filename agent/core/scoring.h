#pragma once
// Turning measurements and finished stages into scores, grades and verdicts.

#include <cstdint>
#include <string>
#include <vector>

#include "core/records.h"

namespace velto {

/// value ÷ reference × 100, rounded half away from zero, clamped to 0..100; 0 when the
/// reference is 0 or less (or not a number) or the quotient is not finite.
std::int64_t percentOf(double value, double reference);

/// Weighted mean of the scores of the measured stages (not skipped, not pending), with
/// the grade, the scan verdict and the pass flag (60 or more). The top wording ("no
/// weak component found") is given only when no measured stage scores below 60 and
/// neither a stage nor `reportFindings` (the report's own, such as the administrator
/// note) has a warning or critical finding; otherwise that band says that a few items
/// still need attention.
Score scoreReport(const std::vector<Stage>& stages, const std::vector<Finding>& reportFindings = {});

/// The verdict wording of benchmark mode for a percent. The top wording ("every
/// measured component is well above the reference") is given only when every measured
/// stage scores 85 or more itself; otherwise that band says "most components".
std::string benchmarkVerdict(std::int64_t percent, const std::vector<Stage>& stages);

/// Rounds half away from zero ("84.5 gives 85").
std::int64_t roundHalfAway(double value);

}  // namespace velto
