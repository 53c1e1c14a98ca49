#include "probes/gpu_collector.h"

#include "probes/powershell.h"
#include "probes/scripts/video_controller.h"

namespace velto {

void decodeFields(FieldReader& r, GPUInfo& info) {
  r.read("name", info.name);
  r.read("vendor", info.vendor);
  r.read("driver", info.driver);
  r.read("memoryMb", info.memoryMb);
  r.read("resolution", info.resolution);
  r.read("refreshHz", info.refreshHz);
}

GPUInfo decodeGPUInfo(const CommandOutput& run) {
  GPUInfo info;
  // A failed query leaves the rest empty; the reader's error is not needed.
  (void)decodePsJSON(run, info);
  return info;
}

GPUInfo collectGPUInfo(const ProbeLimits& limits) {
  return decodeGPUInfo(runProbe(limits, scripts::kVideoControllerProbe));
}

}  // namespace velto
