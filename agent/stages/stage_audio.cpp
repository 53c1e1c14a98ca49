// The "audio" stage: the audio devices Windows lists, then up to 25 seconds for the
// user to answer the page's left and right test tones.
#include "stages/stage_audio.h"

#include "base/ascii.h"
#include "base/text_format.h"
#include "probes/system_collectors.h"

namespace velto {
StageOutcome judgeAudio(const std::vector<std::string>& devices, const std::optional<BrowserAudio>& answer) {
  const auto n = static_cast<long long>(devices.size());
  StageOutcome out;
  if (!answer) {
    out.status = StageStatus::Skipped;
    out.score = 0;
    out.metrics = std::vector<Metric>{{"Devices", formatText("%lld", n), "", ""}};
    out.findings = std::vector<Finding>{};
    out.summary = n > 0 ? countText(n, "audio endpoint", "audio endpoints") + " found; no channel response recorded"
                        : "No audio response recorded; stage skipped";
    return out;
  }

  const std::string& heard = answer->heard;
  const std::string word = asciiLower(heard);
  std::vector<Finding> findings;
  if (word == "both") {
    out.score = 100;
  } else if (word == "one") {
    out.score = 55;
    findings.push_back({"warn", "One audio channel is missing", "Only one side of the stereo test was heard.",
                        "Check the cable, headphone jack and balance settings."});
  } else if (word == "none") {
    out.score = 0;
    findings.push_back({"warn", "No audio output detected", "The browser could not produce a tone that you could hear.",
                        "Check the output device, volume and mute switch, then retest."});
  } else {
    out.score = 50;
  }

  std::vector<Metric> metrics = {{"Result", heard, "", ""}, {"Devices", formatText("%lld", n), "", ""}};
  if (n > 0) metrics.push_back({"Output", devices.front(), "", ""});

  out.status = StageStatus::Done;
  out.summary = "Audio: " + heard;
  out.metrics = std::move(metrics);
  out.findings = std::move(findings);
  return out;
}

Result<StageOutcome> stageAudio(StageHost& host, const ContextPtr& ctx) {
  const std::vector<std::string> devices = collectAudioInfo(host.settings().tuning.probes);
  host.progress(20, "Play the left and right test tones in the browser, then answer");
  const std::optional<BrowserAudio> answer = host.waitForAudio(ctx, kAudioWait);
  return judgeAudio(devices, answer);
}

}  // namespace velto
