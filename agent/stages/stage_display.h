#pragma once
// Judging of the "display" stage: the display mode Windows reports, joined with the
// frame pacing the open page measured and posted. Pure, so every score and text can
// be checked from records; the stage method only gathers and waits.

#include <chrono>
#include <optional>

#include "core/records.h"
#include "core/stage_host.h"
#include "probes/system_collectors.h"

namespace velto {

/// How long the display stage waits for the page's frame-timing post.
inline constexpr std::chrono::seconds kDisplayWait{15};

/// The outcome of the display stage: always "done".
/// - No page result: the Windows mode in three or four metrics and the summary,
///   score 50, no finding.
/// - A page result whose timing was measured (measured and refreshHz above 0):
///   percentOf(refreshHz, 60) × 50 ÷ 100 + percentOf(fps, 60) × 30 ÷ 100 in
///   integers, less 10 when the jitter is above 4 ms (80 at most), with an
///   uneven-pacing warning above 8 ms of jitter.
/// - A page result without measured timing: score 50 and an "info" finding.
StageOutcome judgeDisplay(const DisplayInfo& windows, const std::optional<BrowserDisplay>& page);

/// The stage: reads the display mode, then waits up to kDisplayWait for the page's
/// frame timing.
Result<StageOutcome> stageDisplay(StageHost& host, const ContextPtr& ctx);

}  // namespace velto
