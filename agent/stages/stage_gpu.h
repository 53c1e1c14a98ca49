#pragma once
// The "gpu" stage's parts: the adapter facts read from Windows, and the judging of
// those facts and the native benchmark's answer, kept apart from the gathering so
// that it is one pure function.

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json_decode.h"
#include "core/records.h"
#include "core/stage_host.h"
#include "stages/native_gpu.h"

namespace velto {

/// The first video controller as Win32_VideoController describes it. Facts the
/// query did not deliver stay empty or 0.
struct GPUInfo {
  std::string name;
  std::string vendor;      // AdapterCompatibility
  std::string driver;      // DriverVersion
  double memoryMb = 0;     // AdapterRAM in MiB, whole (a UInt32, so at most 4095)
  std::string resolution;  // "2560x1440"; "x" when there is no controller
  double refreshHz = 0;
};
void decodeFields(FieldReader& r, GPUInfo& info);

/// Runs the video-controller query; a failed query leaves what was decoded (possibly nothing).
GPUInfo collectGPUInfo(const ProbeLimits& limits);

/// "Adapter: " and the name and driver, trimmed: the stage's first progress message.
std::string gpuAdapterMessage(const GPUInfo& info);

/// The name trimmed, or "Graphics adapter" when there is none.
std::string gpuDisplayName(const GPUInfo& info);

/// The five adapter metrics: Adapter, Driver, VRAM, Mode, Refresh.
std::vector<Metric> gpuAdapterMetrics(const GPUInfo& info);

/// The stage's outcome from the adapter facts and the launcher's answer: "skipped"
/// with the unavailable finding when `launch.error` is set, else "done" with the
/// fourteen metrics, the native score and the findings.
StageOutcome judgeGPU(const GPUInfo& info, const Result<NativeGPUResult>& launch);

/// The stage: the adapter's facts, then the native benchmark under the tuning's time
/// limit.
Result<StageOutcome> stageGPU(StageHost& host, const ContextPtr& ctx);

}  // namespace velto
