#include "stages/stage_gpu.h"

#include <gtest/gtest.h>

#include <thread>

#include "stages/stage_table.h"
#include "support/app_fixture.h"
#include "support/outcome_lookup.h"
#include "support/test_process.h"

namespace velto {
namespace {

using test::titlesOf;

using namespace std::chrono_literals;

const std::string kDot = " \u00B7 ";

GPUInfo rtx3060() { return {"NVIDIA GeForce RTX 3060", "NVIDIA", "32.0.15.6094", 4095, "2560x1440", 144}; }

NativeGPUResult nativeRun(double fps, double gflops, double score, bool software = false) {
  NativeGPUResult n;
  n.ok = true;
  n.adapter = "NVIDIA GeForce RTX 3060";
  n.vendorId = 4318;
  n.deviceId = 9476;
  n.vramMb = 12118;
  n.software = software;
  n.featureLevel = 45312;
  n.score = score;
  n.raster = {fps > 0, fps, fps > 0 ? 1000 / fps : 0, 90, fps > 0 ? 90 / fps : 0, ""};
  n.compute = {gflops > 0, gflops, 40, gflops > 0 ? 128.84901888 / gflops : 0, ""};
  return n;
}

// The outcome in words, for failure messages.
std::string describe(const StageOutcome& o) {
  std::string out = std::string(statusWord(o.status)) + ": " + o.summary;
  if (o.findings) {
    for (const Finding& f : *o.findings) out += "\n  " + f.title + ": " + f.detail;
  }
  return out;
}

// --- Judging: adapter facts and the launcher's answer in, the outcome out ---------

TEST(GPUJudge, ASuccessfulRunGivesFourteenMetrics) {
  const StageOutcome o = judgeGPU(rtx3060(), nativeRun(412.5, 1530.2, 100));
  EXPECT_EQ(o.status, StageStatus::Done);
  EXPECT_EQ(o.score, 100);
  EXPECT_EQ(o.summary, "NVIDIA GeForce RTX 3060" + kDot + "412.5 fps native raster" + kDot + "1530.2 GFLOPS compute");
  const std::vector<Metric> want = {
      {"Adapter", "NVIDIA GeForce RTX 3060", "", ""},
      {"Driver", "32.0.15.6094", "", ""},
      {"VRAM", "4095 MB", "", ""},
      {"Mode", "2560x1440", "", ""},
      {"Refresh", "144 Hz", "", ""},
      {"Native adapter", "NVIDIA GeForce RTX 3060", "", ""},
      {"Feature level", "45312", "", ""},
      {"VRAM", "12118 MB", "", ""},
      {"Raster", "412.5", "fps", ""},
      {"Frame time", "2.42", "ms", ""},
      {"Raster frames", "90", "", ""},
      {"Compute", "1530.2", "GFLOPS", ""},
      {"Compute dispatches", "40", "", ""},
      {"Native GPU score", "100.0", "", "", "gpu.score"},
  };
  EXPECT_EQ(o.metrics, want);
  ASSERT_TRUE(o.findings);
  EXPECT_TRUE(o.findings->empty());
}

TEST(GPUJudge, StageScoreRoundsHalfAwayFromZeroAndClamps) {
  const struct {
    double native;
    std::int64_t stage;
  } cases[] = {{87.5, 88}, {87.49, 87}, {0.5, 1}, {0.49, 0}, {0, 0}, {99.5, 100}, {100, 100}, {130.2, 100}, {-3, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(judgeGPU(rtx3060(), nativeRun(100, 100, c.native)).score, c.stage) << c.native;
  }
}

TEST(GPUJudge, FindingsComeInTheirOrder) {
  GPUInfo basic = rtx3060();
  basic.name = "Microsoft Basic Display Adapter";
  GPUInfo upper = rtx3060();
  upper.name = "  MICROSOFT BASIC Render Driver ";
  const std::string software = "Direct3D is using the software renderer";
  const std::string low = "Native graphics throughput is low";
  const std::string generic = "Generic display driver in use";
  const struct {
    const char* name;
    GPUInfo info;
    NativeGPUResult native;
    std::vector<std::string> want;
  } cases[] = {
      {"WarpAt12Fps", rtx3060(), nativeRun(12, 2.5, 3.3, true), {software, low}},
      {"WarpFastEnough", rtx3060(), nativeRun(45, 9, 12.2, true), {software}},
      {"ThirtyIsNotLow", rtx3060(), nativeRun(30, 80, 15.5), {}},
      {"BelowThirty", rtx3060(), nativeRun(29.9, 80, 15.5), {low}},
      {"WorkloadsFailed", rtx3060(), nativeRun(0, 0, 0), {low}},
      {"BasicDriver", basic, nativeRun(12, 2.5, 3.3, true), {software, low, generic}},
      {"BasicDriverAnyCase", upper, nativeRun(60, 50, 20), {generic}},
  };
  for (const auto& c : cases) {
    const StageOutcome o = judgeGPU(c.info, c.native);
    EXPECT_EQ(o.status, StageStatus::Done) << c.name;
    EXPECT_EQ(titlesOf(o), c.want) << c.name;
    for (const Finding& f : *o.findings) EXPECT_EQ(f.severity, "warn") << c.name;
  }
}

TEST(GPUJudge, FindingTexts) {
  GPUInfo basic = rtx3060();
  basic.name = "Microsoft Basic Display Adapter";
  const StageOutcome o = judgeGPU(basic, nativeRun(12, 2.5, 3.3, true));
  const std::vector<Finding> want = {
      {"warn", "Direct3D is using the software renderer",
       "The native workload fell back to Microsoft WARP, so the score measures CPU-based software rendering, not the "
       "physical GPU.",
       "Install the graphics driver from the GPU or laptop manufacturer and run the complete test again."},
      {"warn", "Native graphics throughput is low",
       "The Direct3D raster workload measured 12.0 fps at 1024 \u00D7 1024. Check the driver, power mode and cooling "
       "before treating this as a failed GPU.",
       "Update the graphics driver, close GPU-heavy applications and run the complete test again."},
      {"warn", "Generic display driver in use",
       "Windows is using the Microsoft Basic Display Adapter, so 3D acceleration and some display features are "
       "unavailable.",
       "Install the graphics driver from the laptop or GPU manufacturer."},
  };
  EXPECT_EQ(o.findings, want);
  EXPECT_EQ(o.score, 3);
  EXPECT_EQ(o.summary,
            "Microsoft Basic Display Adapter" + kDot + "12.0 fps native raster" + kDot + "2.5 GFLOPS compute");
}

TEST(GPUJudge, ALauncherErrorSkipsTheStage) {
  const StageOutcome o = judgeGPU(rtx3060(), Error("native GPU benchmark timed out"));
  EXPECT_EQ(o.status, StageStatus::Skipped);
  EXPECT_EQ(o.score, 0);
  EXPECT_EQ(o.summary, "NVIDIA GeForce RTX 3060" + kDot + "native GPU benchmark unavailable");
  EXPECT_EQ(o.metrics, gpuAdapterMetrics(rtx3060()));
  const std::vector<Finding> want = {
      {"warn", "Native GPU benchmark unavailable",
       "The adapter was detected, but the native Direct3D workload could not run: native GPU benchmark timed out",
       "Run the agent as administrator on Windows 10/11 with the graphics driver installed, then run the complete "
       "test again."}};
  EXPECT_EQ(o.findings, want);
}

TEST(GPUJudge, NamesAndMessages) {
  GPUInfo padded = rtx3060();
  padded.name = "  Intel(R) UHD Graphics 620 ";
  padded.driver = "31.0.101.2111  ";
  EXPECT_EQ(gpuDisplayName(padded), "Intel(R) UHD Graphics 620");
  EXPECT_EQ(gpuAdapterMessage(padded), "Adapter: Intel(R) UHD Graphics 620  31.0.101.2111");
  EXPECT_EQ(gpuAdapterMetrics(padded)[0].value, "  Intel(R) UHD Graphics 620 ") << "the metric keeps the name as read";
  EXPECT_EQ(gpuDisplayName(GPUInfo{" \t", "", "", 0, "", 0}), "Graphics adapter");
  EXPECT_EQ(gpuAdapterMessage(GPUInfo{}), "Adapter: ");
}

// --- The stage with its probes: the fake PowerShell and the stand-in velto-gpu -----

const char* const kGoodLine =
    R"({"ok":true,"adapter":"NVIDIA GeForce RTX 3060","vendorId":4318,"deviceId":9476,"vramMb":12118,)"
    R"("software":false,"featureLevel":45312,)"
    R"("raster":{"ok":true,"fps":212.5,"frameMs":4.70588,"frames":90,"seconds":0.423529,"error":""},)"
    R"("compute":{"ok":true,"gflops":730.6,"dispatches":40,"seconds":0.176361,"error":""},"score":93.125})";

class GPUStage : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto image = test::readFile(VELTO_FAKE_GPU);
    ASSERT_TRUE(image) << VELTO_FAKE_GPU;
    setNativeGPUImageForTesting(*image);
  }
  void TearDown() override { setNativeGPUImageForTesting(std::nullopt); }
  static Settings settings() {
    Settings s = test::loopbackSettings(Mode::Benchmark);
    s.tuning.gpu.timeLimit = 60s;  // generous: a start under Wine can be slow
    return s;
  }

  std::vector<std::string> logMessages() {
    std::vector<std::string> out;
    const JsonValue log = test::stateOf(app_)["log"];
    if (log.is_array()) {
      for (const auto& row : log) out.push_back(row["message"]);
    }
    return out;
  }

  std::unique_ptr<test::FakeTools> tools_ = test::FakeTools::withPowerShell();
  App app_{settings(), defaultStageTable()};
};

TEST_F(GPUStage, ReadsTheAdapterAndRunsTheBenchmark) {
  test::ScopedEnv gpu("VELTO_FAKE_GPU", std::string("#fake:say=") + kGoodLine);
  const auto r = stageGPU(test::StageOnApp(app_, "gpu"), Context::background());
  ASSERT_FALSE(r.error());
  const StageOutcome& o = r.value();
  ASSERT_EQ(o.status, StageStatus::Done) << describe(o);
  EXPECT_EQ(o.score, 93);
  EXPECT_EQ(o.summary, "NVIDIA GeForce RTX 3060" + kDot + "212.5 fps native raster" + kDot + "730.6 GFLOPS compute");
  ASSERT_TRUE(o.metrics);
  ASSERT_EQ(o.metrics->size(), 14u);
  // The adapter facts come from the canned Win32_VideoController answer.
  EXPECT_EQ((*o.metrics)[2], (Metric{"VRAM", "4095 MB", "", ""}));
  EXPECT_EQ((*o.metrics)[4], (Metric{"Refresh", "144 Hz", "", ""}));
  EXPECT_EQ((*o.metrics)[9], (Metric{"Frame time", "4.71", "ms", ""}));
  EXPECT_EQ((*o.metrics)[13], (Metric{"Native GPU score", "93.1", "", "", "gpu.score"}));
  EXPECT_EQ(logMessages(), (std::vector<std::string>{"Adapter: NVIDIA GeForce RTX 3060 32.0.15.6094",
                                                     "Running the native Direct3D 11 raster and compute benchmark"}));
  EXPECT_EQ(test::stageIn(test::stateOf(app_), "gpu")["progress"], 20);
}

TEST_F(GPUStage, NoVideoControllerAndNoBenchmark) {
  // What the query prints on a machine without a video controller.
  test::ScopedEnv ps("VELTO_FAKE_PS",
                     R"(#fake:say={"name":"","vendor":"","driver":"","memoryMb":0,"resolution":"x","refreshHz":null})");
  test::ScopedEnv gpu("VELTO_FAKE_GPU", "#fake:exit=1");
  const auto r = stageGPU(test::StageOnApp(app_, "gpu"), Context::background());
  ASSERT_FALSE(r.error());
  EXPECT_EQ(r.value().status, StageStatus::Skipped);
  EXPECT_EQ(r.value().score, 0);
  EXPECT_EQ(r.value().summary, "Graphics adapter" + kDot + "native GPU benchmark unavailable");
  const std::vector<Metric> want = {{"Adapter", "", "", ""},
                                    {"Driver", "", "", ""},
                                    {"VRAM", "0 MB", "", ""},
                                    {"Mode", "x", "", ""},
                                    {"Refresh", "0 Hz", "", ""}};
  EXPECT_EQ(r.value().metrics, want);
  ASSERT_EQ(r.value().findings->size(), 1u);
  EXPECT_EQ((*r.value().findings)[0].detail,
            "The adapter was detected, but the native Direct3D workload could not run: native GPU benchmark failed: "
            "exit status 1");
}

TEST_F(GPUStage, AFailedQueryStillRunsTheBenchmark) {
  test::ScopedEnv ps("VELTO_FAKE_PS", "#fake:err=Get-CimInstance : Access denied\n#fake:exit=1");
  test::ScopedEnv gpu("VELTO_FAKE_GPU", std::string("#fake:say=") + kGoodLine);
  const auto r = stageGPU(test::StageOnApp(app_, "gpu"), Context::background());
  ASSERT_EQ(r.value().status, StageStatus::Done) << describe(r.value());
  EXPECT_EQ(r.value().summary, "Graphics adapter" + kDot + "212.5 fps native raster" + kDot + "730.6 GFLOPS compute");
  EXPECT_EQ((*r.value().metrics)[0], (Metric{"Adapter", "", "", ""}));
  EXPECT_EQ((*r.value().metrics)[5], (Metric{"Native adapter", "NVIDIA GeForce RTX 3060", "", ""}));
}

TEST_F(GPUStage, CancellingTheRunSkipsTheStage) {
  test::TempDir scratch;
  const std::string pidFile = scratch.file("pid.txt");
  test::ScopedEnv gpu("VELTO_FAKE_GPU", "#fake:pid=" + pidFile + "\n#fake:sleep=forever");
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::thread canceller([&, cancel = cancel] {
    test::eventually([&] { return test::readPid(pidFile) > 0; });
    cancel();
  });
  const auto r = stageGPU(test::StageOnApp(app_, "gpu"), ctx);
  canceller.join();
  ASSERT_FALSE(r.error());
  EXPECT_EQ(r.value().status, StageStatus::Skipped);
  ASSERT_EQ(r.value().findings->size(), 1u);
  EXPECT_EQ((*r.value().findings)[0].detail,
            "The adapter was detected, but the native Direct3D workload could not run: native GPU benchmark timed out");
  EXPECT_TRUE(test::endedWithin(test::readPid(pidFile), 0ms));
}

#ifndef _WIN32
// The program the agent really carries. On this host it is the stand-in that finds no
// Direct3D device (the Windows program runs in the "gpu" tests, where the display is
// under the test's control).
TEST_F(GPUStage, TheEmbeddedProgramOnAHostWithoutDirect3D) {
  setNativeGPUImageForTesting(std::nullopt);
  const auto r = stageGPU(test::StageOnApp(app_, "gpu"), Context::background());
  EXPECT_EQ(r.value().status, StageStatus::Skipped);
  ASSERT_EQ(r.value().findings->size(), 1u);
  EXPECT_EQ((*r.value().findings)[0].detail,
            "The adapter was detected, but the native Direct3D workload could not run: native GPU benchmark could not "
            "create a Direct3D device: Direct3D 11 device creation failed");
}
#endif

}  // namespace
}  // namespace velto
