// The display and audio stages: their judging from records, and the stage methods
// against the fake powershell.exe with the page's posts arriving before, during or
// never within the wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "probes/powershell.h"
#include "stages/stage_audio.h"
#include "stages/stage_display.h"
#include "stages/stage_table.h"
#include "support/app_fixture.h"
#include "support/outcome_lookup.h"

namespace velto {
namespace {

using test::valueOf;
using test::titlesOf;

using namespace std::chrono_literals;

DisplayInfo desktopScreen() { return {2560, 1440, 165, 32, {"DELL S2721DGF", "LG ULTRAGEAR"}}; }

BrowserDisplay pageTiming(double refreshHz, double fps, double jitterMs, bool measured = true) {
  BrowserDisplay b;
  b.width = 1920;
  b.height = 1080;
  b.pixelRatio = 1.25;
  b.refreshHz = refreshHz;
  b.fps = fps;
  b.jitterMs = jitterMs;
  b.colorDepth = 24;
  b.measured = measured;
  b.visibility = measured ? "visible" : "hidden";
  return b;
}

constexpr const char* kUneven = "Display frame pacing is uneven";
constexpr const char* kNotMeasured = "Display timing was not measured";

TEST(JudgeDisplay, ScoresThePageTiming) {
  // Plain members only: GCC 12 for mingw warns falsely about strings in local
  // aggregate tables.
  const struct {
    const char* name;
    double refreshHz, fps, jitterMs;
    bool measured;
    std::int64_t score;
    const char* finding;  // nullptr: none
  } cases[] = {
      {"60 Hz at 60 fps, low jitter: the best score", 60, 60, 2, true, 80, nullptr},
      {"144 Hz is capped at the 60 Hz reference", 144, 144, 1, true, 80, nullptr},
      {"30 Hz at 30 fps", 30, 30, 1, true, 40, nullptr},
      {"jitter of 4 ms exactly costs nothing", 60, 60, 4, true, 80, nullptr},
      {"jitter of 5 ms costs 10 without a finding", 60, 60, 5, true, 70, nullptr},
      {"jitter of 8 ms exactly: no finding yet", 60, 60, 8, true, 70, nullptr},
      {"jitter of 9 ms costs 10 and is uneven", 60, 60, 9, true, 70, kUneven},
      {"59.94 Hz at 58 fps truncates each term", 59.94, 58, 0.3, true, 79, nullptr},
      {"a crawl with heavy jitter clamps at 0", 1, 1, 30, true, 0, kUneven},
      {"not measured (hidden tab)", 0, 0, 12, false, 50, kNotMeasured},
      {"measured but no rate counts as not measured", 0, 0, 0, true, 50, kNotMeasured},
      {"a rate without measured counts as not measured", 60, 60, 0, false, 50, kNotMeasured},
  };
  for (const auto& c : cases) {
    const StageOutcome o = judgeDisplay(desktopScreen(), pageTiming(c.refreshHz, c.fps, c.jitterMs, c.measured));
    EXPECT_EQ(o.status, StageStatus::Done) << c.name;
    EXPECT_EQ(o.score, c.score) << c.name;
    EXPECT_EQ(titlesOf(o), c.finding ? std::vector<std::string>{c.finding} : std::vector<std::string>{}) << c.name;
  }
}

TEST(JudgeDisplay, MeasuredResultMetricsSummaryAndFinding) {
  const StageOutcome o = judgeDisplay(desktopScreen(), pageTiming(60, 59.7, 9.38));
  EXPECT_EQ(*o.metrics, (std::vector<Metric>{{"Mode", "2560x1440", "", ""},
                                             {"Refresh", "165 Hz", "", ""},
                                             {"Colour depth", "32-bit", "", ""},
                                             {"Monitor", "DELL S2721DGF", "", ""},
                                             {"Measured mode", "1920x1080", "", ""},
                                             {"Device pixel ratio", "1.25", "", ""},
                                             {"Refresh measured", "Yes", "", ""},
                                             {"Visibility", "visible", "", ""},
                                             {"Frame rate", "59.7", "fps", ""},
                                             {"Jitter", "9.38", "ms", ""}}));
  // The page's own mode, refresh and frame rate; not the Windows mode.
  EXPECT_EQ(o.summary, "1920x1080 \u00b7 60 Hz measured \u00b7 59.7 fps");
  EXPECT_EQ(*o.findings, (std::vector<Finding>{{"warn", kUneven,
                                                "Frame time jitter was 9.4 ms. This can be a browser load, cable or "
                                                "GPU issue.",
                                                "Close background GPU work and retest; try a different cable or port."}}));
  const StageOutcome best = judgeDisplay(desktopScreen(), pageTiming(60, 60, 2));
  EXPECT_EQ(best.summary, "1920x1080 \u00b7 60 Hz measured \u00b7 60.0 fps");
}

TEST(JudgeDisplay, UnmeasuredResultKeepsTheWindowsMode) {
  const StageOutcome o = judgeDisplay(desktopScreen(), pageTiming(0, 0, 3.5, false));
  EXPECT_EQ(o.metrics->size(), 8u) << "no frame rate or jitter metric";
  EXPECT_EQ(valueOf(o, "Refresh measured"), "No");
  EXPECT_EQ(valueOf(o, "Visibility"), "hidden");
  EXPECT_EQ(valueOf(o, "Jitter"), "<none>");
  EXPECT_EQ(o.summary, "2560x1440 \u00b7 165 Hz reported \u00b7 browser timing not measured");
  ASSERT_EQ(o.findings->size(), 1u);
  EXPECT_EQ((*o.findings)[0].severity, "info");
  EXPECT_EQ((*o.findings)[0].fix, "Run the display-only test again with the window visible and no other full-screen app.");
}

TEST(JudgeDisplay, WithoutAPageResult) {
  StageOutcome o = judgeDisplay(desktopScreen(), std::nullopt);
  EXPECT_EQ(o.status, StageStatus::Done);
  EXPECT_EQ(o.score, 50);
  EXPECT_EQ(o.metrics->size(), 4u);
  EXPECT_TRUE(o.findings->empty());
  EXPECT_EQ(o.summary, "2560x1440 \u00b7 165 Hz \u00b7 32-bit");

  // A failed Windows query: its fallback values, and no monitor metric.
  o = judgeDisplay({0, 0, 0, 24, {}}, std::nullopt);
  EXPECT_EQ(*o.metrics, (std::vector<Metric>{{"Mode", "0x0", "", ""},
                                             {"Refresh", "0 Hz", "", ""},
                                             {"Colour depth", "24-bit", "", ""}}));
  EXPECT_EQ(o.summary, "0x0 \u00b7 0 Hz \u00b7 24-bit");
  EXPECT_EQ(o.score, 50);
}

const std::vector<std::string> kThreeDevices = {"Realtek(R) Audio [OK]", "Speakers (Realtek(R) Audio)",
                                                "Headphones (Realtek(R) Audio)"};

constexpr const char* kOneSide = "One audio channel is missing";
constexpr const char* kNoOutput = "No audio output detected";

TEST(JudgeAudio, ScoresTheAnswer) {
  const struct {
    const char* heard;
    std::int64_t score;
    const char* finding;
  } cases[] = {
      {"both", 100, nullptr}, {"Both", 100, nullptr},   {"BOTH", 100, nullptr},  {"one", 55, kOneSide},
      {"One", 55, kOneSide},  {"none", 0, kNoOutput},   {"None", 0, kNoOutput},  {"", 50, nullptr},
      {"maybe", 50, nullptr}, {" both", 50, nullptr},   {"b\u00f6th", 50, nullptr},
  };
  for (const auto& c : cases) {
    const StageOutcome o = judgeAudio(kThreeDevices, BrowserAudio{c.heard, "", ""});
    EXPECT_EQ(o.status, StageStatus::Done) << c.heard;
    EXPECT_EQ(o.score, c.score) << c.heard;
    EXPECT_EQ(titlesOf(o), c.finding ? std::vector<std::string>{c.finding} : std::vector<std::string>{}) << c.heard;
    // The answer is shown exactly as posted, capitals included.
    EXPECT_EQ(o.summary, std::string("Audio: ") + c.heard);
    EXPECT_EQ(valueOf(o, "Result"), c.heard);
  }
}

TEST(JudgeAudio, AnswerMetricsAndFindings) {
  StageOutcome o = judgeAudio(kThreeDevices, BrowserAudio{"one", "", ""});
  EXPECT_EQ(*o.metrics, (std::vector<Metric>{{"Result", "one", "", ""},
                                             {"Devices", "3", "", ""},
                                             {"Output", "Realtek(R) Audio [OK]", "", ""}}));
  EXPECT_EQ(*o.findings, (std::vector<Finding>{{"warn", kOneSide, "Only one side of the stereo test was heard.",
                                                "Check the cable, headphone jack and balance settings."}}));
  o = judgeAudio({}, BrowserAudio{"none", "", ""});
  EXPECT_EQ(*o.metrics, (std::vector<Metric>{{"Result", "none", "", ""}, {"Devices", "0", "", ""}}));
  EXPECT_EQ(*o.findings, (std::vector<Finding>{{"warn", kNoOutput,
                                                "The browser could not produce a tone that you could hear.",
                                                "Check the output device, volume and mute switch, then retest."}}));
}

TEST(JudgeAudio, NoAnswerIsSkipped) {
  StageOutcome o = judgeAudio(kThreeDevices, std::nullopt);
  EXPECT_EQ(o.status, StageStatus::Skipped);
  EXPECT_EQ(o.score, 0);
  EXPECT_EQ(*o.metrics, (std::vector<Metric>{{"Devices", "3", "", ""}}));
  EXPECT_TRUE(o.findings->empty());
  EXPECT_EQ(o.summary, "3 audio endpoints found; no channel response recorded");

  o = judgeAudio({}, std::nullopt);
  EXPECT_EQ(o.status, StageStatus::Skipped);
  EXPECT_EQ(*o.metrics, (std::vector<Metric>{{"Devices", "0", "", ""}}));
  EXPECT_EQ(o.summary, "No audio response recorded; stage skipped");
}

// The stage methods, against the fake powershell.exe (its default answers: a desktop
// with two monitors at 2560x1440 165 Hz and five audio entries).
class DeviceStages : public ::testing::Test {
 protected:
  std::unique_ptr<test::FakeTools> tools_ = test::FakeTools::withPowerShell();
  App app_{test::withProbes(test::loopbackSettings(Mode::Scan)), defaultStageTable()};
};

TEST_F(DeviceStages, DisplayPostedBeforeTheStageEndsTheWaitAtOnce) {
  app_.setDisplay(pageTiming(60, 60, 2));
  const auto t0 = std::chrono::steady_clock::now();
  const auto result = stageDisplay(test::StageOnApp(app_, "display"), Context::background());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, kDisplayWait) << "the wait must not run out";
  ASSERT_FALSE(result.error());
  const StageOutcome& o = result.value();
  EXPECT_EQ(o.score, 80);
  EXPECT_EQ(valueOf(o, "Mode"), "2560x1440");
  EXPECT_EQ(valueOf(o, "Monitor"), "DELL S2721DGF");
  EXPECT_EQ(valueOf(o, "Frame rate"), "60.0");
  EXPECT_EQ(o.summary, "1920x1080 \u00b7 60 Hz measured \u00b7 60.0 fps");
  const JsonValue state = test::stateOf(app_);
  EXPECT_EQ(test::stageIn(state, "display")["progress"], 10);
  EXPECT_EQ(state["current"], "Reading monitor mode and colour depth");
}

TEST_F(DeviceStages, DisplayPostedDuringTheWait) {
  std::thread page([this] {
    std::this_thread::sleep_for(300ms);
    app_.setDisplay(pageTiming(0, 0, 0.5, false));
  });
  const auto result = stageDisplay(test::StageOnApp(app_, "display"), Context::background());
  page.join();
  EXPECT_EQ(result.value().score, 50);
  EXPECT_EQ(titlesOf(result.value()), std::vector<std::string>{kNotMeasured});
}

TEST_F(DeviceStages, CancelledDisplayWaitEndsWithTheWindowsModeOnly) {
  test::ScopedEnv fail("VELTO_FAKE_PS", std::string("#fake:exit=1"));
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::thread stopper([cancel = cancel] {
    std::this_thread::sleep_for(300ms);
    cancel();
  });
  const auto t0 = std::chrono::steady_clock::now();
  const auto result = stageDisplay(test::StageOnApp(app_, "display"), ctx);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, kDisplayWait);
  ASSERT_FALSE(result.error());
  EXPECT_EQ(result.value().score, 50);
  EXPECT_EQ(result.value().summary, "0x0 \u00b7 0 Hz \u00b7 24-bit");
}

TEST_F(DeviceStages, AudioAnswerPostedDuringTheWait) {
  std::thread page([this] {
    std::this_thread::sleep_for(300ms);
    app_.setAudio("Both", "", "");
  });
  const auto result = stageAudio(test::StageOnApp(app_, "audio"), Context::background());
  page.join();
  ASSERT_FALSE(result.error());
  const StageOutcome& o = result.value();
  EXPECT_EQ(o.status, StageStatus::Done);
  EXPECT_EQ(o.score, 100);
  EXPECT_EQ(o.summary, "Audio: Both");
  EXPECT_EQ(valueOf(o, "Devices"), "5");
  EXPECT_EQ(valueOf(o, "Output"), "Realtek(R) Audio [OK]");
  const JsonValue state = test::stateOf(app_);
  EXPECT_EQ(test::stageIn(state, "audio")["progress"], 20);
  // The answer may land before the device query ends (slow process start), so the
  // rows are searched rather than taken in order.
  std::vector<std::string> messages;
  for (const auto& row : state["log"]) messages.push_back(row["message"].get<std::string>());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Play the left and right test tones in the browser, then answer"),
            messages.end());
}

TEST_F(DeviceStages, CancelledAudioWaitIsSkippedAndAFailedDeviceQueryCountsNone) {
  test::ScopedEnv fail("VELTO_FAKE_PS", std::string("#fake:exit=1"));
  auto [ctx, cancel] = Context::withCancel(Context::background());
  cancel();
  const auto result = stageAudio(test::StageOnApp(app_, "audio"), ctx);
  ASSERT_FALSE(result.error());
  EXPECT_EQ(result.value().status, StageStatus::Skipped);
  EXPECT_EQ(result.value().summary, "No audio response recorded; stage skipped");
  EXPECT_EQ(*result.value().metrics, (std::vector<Metric>{{"Devices", "0", "", ""}}));
}

}  // namespace
}  // namespace velto
