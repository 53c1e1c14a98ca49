// The "gpu" stage: reads the adapter's facts from Windows, runs the native Direct3D
// 11 benchmark and judges the two.
#include "stages/stage_gpu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/ascii.h"
#include "base/utf8.h"

namespace velto {
namespace {

// printf into a std::string; the formats here are fixed and short.
template <class... Args>
std::string format(const char* fmt, Args... args) {
  char buf[512];
  const int n = std::snprintf(buf, sizeof buf, fmt, args...);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), fmt, args...);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Round half away from zero, then clamp to 0..100 (a NaN counts as 0).
std::int64_t stageScore(double score) {
  if (!(score > 0)) return 0;
  if (score >= 100) return 100;
  return std::llround(score);
}

Finding unavailableFinding(const Error& error) {
  return {"warn", "Native GPU benchmark unavailable",
          "The adapter was detected, but the native Direct3D workload could not run: " + error.text(),
          "Run the agent as administrator on Windows 10/11 with the graphics driver installed, then run the complete "
          "test again."};
}

}  // namespace

std::string gpuAdapterMessage(const GPUInfo& info) {
  return "Adapter: " + std::string(trimSpace(info.name + " " + info.driver));
}

std::string gpuDisplayName(const GPUInfo& info) {
  const std::string_view name = trimSpace(info.name);
  return name.empty() ? "Graphics adapter" : std::string(name);
}

std::vector<Metric> gpuAdapterMetrics(const GPUInfo& info) {
  return {
      {"Adapter", info.name, "", ""},
      {"Driver", info.driver, "", ""},
      {"VRAM", format("%.0f MB", info.memoryMb), "", ""},
      {"Mode", info.resolution, "", ""},
      {"Refresh", format("%.0f Hz", info.refreshHz), "", ""},
  };
}

StageOutcome judgeGPU(const GPUInfo& info, const Result<NativeGPUResult>& launch) {
  const std::string display = gpuDisplayName(info);
  std::vector<Metric> metrics = gpuAdapterMetrics(info);
  if (launch.error()) {
    return {StageStatus::Skipped, 0, display + " \u00B7 native GPU benchmark unavailable", std::move(metrics),
            std::vector<Finding>{unavailableFinding(launch.error())}};
  }

  const NativeGPUResult& n = launch.value();
  const std::vector<Metric> native = {
      {"Native adapter", n.adapter, "", ""},
      {"Feature level", format("%lld", static_cast<long long>(n.featureLevel)), "", ""},
      {"VRAM", format("%.0f MB", n.vramMb), "", ""},
      {"Raster", format("%.1f", n.raster.fps), "fps", ""},
      {"Frame time", format("%.2f", n.raster.frameMs), "ms", ""},
      {"Raster frames", format("%lld", static_cast<long long>(n.raster.frames)), "", ""},
      {"Compute", format("%.1f", n.compute.gflops), "GFLOPS", ""},
      {"Compute dispatches", format("%lld", static_cast<long long>(n.compute.dispatches)), "", ""},
      {"Native GPU score", format("%.1f", n.score), "", "", figures::kGpuScore},
  };
  metrics.insert(metrics.end(), native.begin(), native.end());

  std::vector<Finding> findings;
  if (n.software) {
    findings.push_back({"warn", "Direct3D is using the software renderer",
                        "The native workload fell back to Microsoft WARP, so the score measures CPU-based software "
                        "rendering, not the physical GPU.",
                        "Install the graphics driver from the GPU or laptop manufacturer and run the complete test "
                        "again."});
  }
  if (n.raster.fps < 30) {
    findings.push_back({"warn", "Native graphics throughput is low",
                        format("The Direct3D raster workload measured %.1f fps at 1024 \u00D7 1024. Check the driver, "
                               "power mode and cooling before treating this as a failed GPU.",
                               n.raster.fps),
                        "Update the graphics driver, close GPU-heavy applications and run the complete test again."});
  }
  if (asciiLower(info.name).find("microsoft basic") != std::string::npos) {
    findings.push_back({"warn", "Generic display driver in use",
                        "Windows is using the Microsoft Basic Display Adapter, so 3D acceleration and some display "
                        "features are unavailable.",
                        "Install the graphics driver from the laptop or GPU manufacturer."});
  }

  return {StageStatus::Done, stageScore(n.score),
          format("%s \u00B7 %.1f fps native raster \u00B7 %.1f GFLOPS compute", display.c_str(), n.raster.fps,
                 n.compute.gflops),
          std::move(metrics), std::move(findings)};
}

Result<StageOutcome> stageGPU(StageHost& host, const ContextPtr& ctx) {
  const GPUInfo info = collectGPUInfo(host.settings().tuning.probes);
  host.progress(8, gpuAdapterMessage(info));
  host.progress(20, "Running the native Direct3D 11 raster and compute benchmark");
  const Result<NativeGPUResult> launch = runNativeGPU(ctx, host.settings().tuning.gpu.timeLimit);
  return judgeGPU(info, launch);
}

}  // namespace velto
