#include "gpubench/score.h"

#include <algorithm>

namespace velto::gpubench {

double benchmarkScore(double fps, double gflops) {
  const double raster = std::min(fps / kFullScoreFps * 100, 100.0);
  const double compute = std::min(gflops / kFullScoreGflops * 100, 100.0);
  const double s = 0.6 * raster + 0.4 * compute;
  if (s >= 100) return 100;
  if (s > 0 && s < 100) return s;
  return 0;  // zero, negative or NaN
}

}  // namespace velto::gpubench
