#pragma once
// The combined benchmark score of velto-gpu.

namespace velto::gpubench {

/// Full raster share at this many frames per second.
inline constexpr double kFullScoreFps = 240;
/// Full compute share at this many GFLOPS.
inline constexpr double kFullScoreGflops = 400;

/// 0..100: 60 % from raster fps (full at 240 fps) plus 40 % from compute GFLOPS
/// (full at 400), each share capped. A failed workload passes 0. Anything that is
/// not a number between 0 and 100 (a NaN included) gives 0, at or above 100 gives 100.
double benchmarkScore(double fps, double gflops);

}  // namespace velto::gpubench
