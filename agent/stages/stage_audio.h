#pragma once
// Judging of the "audio" stage: the audio devices Windows lists and the user's
// answer to the page's left and right test tones. Pure, so every answer's score and
// text can be checked from records; the stage method only gathers and waits.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/stage_host.h"

namespace velto {

/// How long the audio stage waits for the user's answer.
inline constexpr std::chrono::seconds kAudioWait{25};

/// The outcome of the audio stage. With an answer: "done", scored by the answer in
/// lower case ("both" 100, "one" 55, "none" 0, anything else 50), the answer shown
/// as posted, and a warning for "one" and "none". Without one: "skipped", score 0,
/// the device count as the only metric.
StageOutcome judgeAudio(const std::vector<std::string>& devices, const std::optional<BrowserAudio>& answer);

/// The stage: lists the audio devices, asks the page to play its tones and waits up to
/// kAudioWait for the answer.
Result<StageOutcome> stageAudio(StageHost& host, const ContextPtr& ctx);

}  // namespace velto
