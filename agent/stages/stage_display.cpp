// The "display" stage: the display mode from Windows, then up to 15 seconds for the
// open page to post the frame pacing it measured with its own animation frames.
#include "stages/stage_display.h"

#include <algorithm>

#include "base/text_format.h"
#include "core/scoring.h"

namespace velto {
namespace {

std::string modeText(std::int64_t width, std::int64_t height) {
  return formatText("%lldx%lld", static_cast<long long>(width), static_cast<long long>(height));
}

}  // namespace

StageOutcome judgeDisplay(const DisplayInfo& win, const std::optional<BrowserDisplay>& page) {
  std::vector<Metric> metrics = {
      {"Mode", modeText(win.width, win.height), "", ""},
      {"Refresh", formatText("%.0f Hz", win.refreshHz), "", ""},
      {"Colour depth", formatText("%lld-bit", static_cast<long long>(win.colorDepth)), "", ""},
  };
  if (!win.monitors.empty()) metrics.push_back({"Monitor", win.monitors.front(), "", ""});

  StageOutcome out;
  out.status = StageStatus::Done;
  std::int64_t score = 50;
  std::vector<Finding> findings;

  if (!page) {
    out.summary = modeText(win.width, win.height) + formatText(" \u00b7 %.0f Hz \u00b7 %lld-bit", win.refreshHz,
                                                               static_cast<long long>(win.colorDepth));
  } else {
    const BrowserDisplay& b = *page;
    metrics.push_back({"Measured mode", modeText(b.width, b.height), "", ""});
    metrics.push_back({"Device pixel ratio", formatText("%.2f", b.pixelRatio), "", ""});
    metrics.push_back({"Refresh measured", b.measured ? "Yes" : "No", "", ""});
    metrics.push_back({"Visibility", b.visibility, "", ""});

    if (b.measured && b.refreshHz > 0) {
      metrics.push_back({"Frame rate", formatText("%.1f", b.fps), "fps", ""});
      metrics.push_back({"Jitter", formatText("%.2f", b.jitterMs), "ms", ""});
      out.summary = modeText(b.width, b.height) + formatText(" \u00b7 %.0f Hz measured \u00b7 %.1f fps", b.refreshHz, b.fps);
      // The refresh rate carries 50 points and the drawn frame rate 30, so a 60 Hz
      // screen at 60 fps scores 80; faster screens are not rewarded beyond that.
      score = percentOf(b.refreshHz, 60) * 50 / 100 + percentOf(b.fps, 60) * 30 / 100;
      if (b.jitterMs > 4) score -= 10;
      if (b.jitterMs > 8) {
        findings.push_back({"warn", "Display frame pacing is uneven",
                            formatText("Frame time jitter was %.1f ms. This can be a browser load, cable or GPU issue.",
                                       b.jitterMs),
                            "Close background GPU work and retest; try a different cable or port."});
      }
    } else {
      out.summary = modeText(win.width, win.height) +
                    formatText(" \u00b7 %.0f Hz reported \u00b7 browser timing not measured", win.refreshHz);
      findings.push_back({"info", "Display timing was not measured",
                          "The browser did not produce enough animation frames to measure refresh pacing. The display "
                          "mode was still read from Windows, so this is not a display failure.",
                          "Run the display-only test again with the window visible and no other full-screen app."});
    }
  }

  out.score = std::clamp<std::int64_t>(score, 0, 100);
  out.metrics = std::move(metrics);
  out.findings = std::move(findings);
  return out;
}

Result<StageOutcome> stageDisplay(StageHost& host, const ContextPtr& ctx) {
  const DisplayInfo win = collectDisplayInfo(host.settings().tuning.probes);
  host.progress(10, "Reading monitor mode and colour depth");
  const std::optional<BrowserDisplay> page = host.waitForDisplay(ctx, kDisplayWait);
  return judgeDisplay(win, page);
}

}  // namespace velto
