#pragma once
// The "gpu" stage's parts: the judging of the adapter facts (probes/gpu_collector.h)
// and the native benchmark's answer, kept apart from the gathering so that it is one
// pure function.

#include <string>
#include <vector>

#include "base/error.h"
#include "core/records.h"
#include "core/stage_host.h"
#include "probes/gpu_collector.h"
#include "stages/native_gpu.h"

namespace velto {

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
