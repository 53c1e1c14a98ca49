#pragma once
// The launcher of velto-gpu, the native Direct3D 11 benchmark the agent carries inside
// itself: it writes the program to a temporary file, runs it with a time limit,
// reads its one JSON line and removes the file again.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json_decode.h"

namespace velto {

/// The raster workload as velto-gpu reports it: 90 full-screen draws.
struct NativeRasterResult {
  bool ok = false;
  double fps = 0;
  double frameMs = 0;  // milliseconds per frame
  std::int64_t frames = 0;
  double seconds = 0;
  std::string error;  // empty when the workload ran
};

/// The compute workload as velto-gpu reports it: 40 dispatches over 1,048,576 threads.
struct NativeComputeResult {
  bool ok = false;
  double gflops = 0;
  std::int64_t dispatches = 0;
  double seconds = 0;
  std::string error;  // empty when the workload ran
};

/// The agent's reading of velto-gpu's line. Missing keys keep these zero values and
/// extra keys are ignored. Adapter is the first DXGI adapter's name, one byte per
/// UTF-16 unit, so its non-ASCII characters read as U+FFFD.
struct NativeGPUResult {
  bool ok = false;
  std::string adapter;
  std::int64_t vendorId = 0;
  std::int64_t deviceId = 0;
  double vramMb = 0;
  bool software = false;  // the WARP software renderer was tried
  std::int64_t featureLevel = 0;  // D3D_FEATURE_LEVEL as a number (45312 for 11_1)
  double score = 0;  // 0..100
  std::string error;
  NativeRasterResult raster;
  NativeComputeResult compute;
};

void decodeFields(FieldReader& r, NativeRasterResult& raster);
void decodeFields(FieldReader& r, NativeComputeResult& compute);
void decodeFields(FieldReader& r, NativeGPUResult& result);

/// How long velto-gpu may run before it is killed.
inline constexpr std::chrono::seconds kNativeGPUTimeLimit{180};

/// Runs velto-gpu once, for at most `timeLimit`, and reads its line. The program is written to a new file
/// "velto-gpu-<random>.exe" in the temporary folder, which is removed on every way
/// out, and started with no arguments and no console window; only its standard
/// output is read. Errors:
///  - the file system's error when the file cannot be created, written or closed;
///  - "native GPU benchmark timed out" when the time limit passes or `ctx` ends;
///  - "native GPU benchmark failed: <run error>" when it cannot start, or fails
///    without printing anything (a non-zero exit with output is still read);
///  - "native GPU benchmark returned invalid data: <decoder error>";
///  - "native GPU benchmark could not create a Direct3D device: <its error text>".
Result<NativeGPUResult> runNativeGPU(const ContextPtr& ctx,
                                     std::chrono::steady_clock::duration timeLimit = kNativeGPUTimeLimit);

/// The reading of velto-gpu's standard output (steps after the run): the whole
/// output as one JSON document, then the device check. Invalid UTF-8 reads as U+FFFD.
Result<NativeGPUResult> decodeNativeGPUOutput(std::string_view output);

#if VELTO_TEST_SEAMS
/// Tests only: writes out and runs these bytes instead of the embedded program
/// (nullopt restores it).
void setNativeGPUImageForTesting(std::optional<std::string> image);
#endif

}  // namespace velto
