#pragma once
// The graphics adapter's facts as Windows describes them: the first video controller,
// for the "gpu" stage's labels. The probe's script is scripts/video_controller.h.

#include <string>

#include "base/error.h"
#include "base/json_decode.h"
#include "probes/command_output.h"
#include "probes/probe_limits.h"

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

/// The adapter facts from the probe's output: whatever decoded (possibly nothing),
/// since they only label the stage.
GPUInfo decodeGPUInfo(const CommandOutput& run);

/// Runs the video-controller probe and decodes it.
GPUInfo collectGPUInfo(const ProbeLimits& limits);

}  // namespace velto
