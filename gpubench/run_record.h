#pragma once
// What one run of velto-gpu finds out, filled in as the program goes. The output
// line prints exactly this record; the initial values are what a step that never
// happened leaves behind.

#include <cstdint>
#include <string>

namespace velto::gpubench {

/// D3D_FEATURE_LEVEL_9_1: the feature level before any device was created.
inline constexpr std::int32_t kInitialFeatureLevel = 37120;

/// Facts of DXGI adapter 0, or the initial values when it could not be read.
struct AdapterFacts {
  /// The adapter description narrowed to one byte per UTF-16 unit (its low 8 bits).
  std::string name = "Unknown";
  std::uint32_t vendorId = 0;
  std::uint32_t deviceId = 0;
  /// Dedicated video memory in bytes.
  std::uint64_t dedicatedVideoMemory = 0;
};

/// The raster workload: 90 full-screen draws of the heavy pixel shader.
struct RasterResult {
  bool ok = false;
  double fps = 0;
  /// Milliseconds per frame.
  double frameMs = 0;
  int frames = 0;
  /// Time from the first draw to the GPU's completion, in seconds.
  double seconds = 0;
  /// Empty when nothing failed.
  std::string error;
};

/// The compute workload: 40 dispatches of the compute shader over 1,048,576 threads.
struct ComputeResult {
  bool ok = false;
  double gflops = 0;
  int dispatches = 0;
  /// Time from the first dispatch to the GPU's completion, in seconds.
  double seconds = 0;
  /// Empty when nothing failed.
  std::string error;
};

/// The whole run. The workload results only count when `deviceOk` is true.
struct RunRecord {
  AdapterFacts adapter;
  /// True once the software (WARP) fall-back has been tried.
  bool software = false;
  /// The D3D_FEATURE_LEVEL the device creation calls left behind.
  std::int32_t featureLevel = kInitialFeatureLevel;
  bool deviceOk = false;
  RasterResult raster;
  ComputeResult compute;
};

}  // namespace velto::gpubench
