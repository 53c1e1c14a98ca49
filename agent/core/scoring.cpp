#include "core/scoring.h"

#include <algorithm>
#include <cmath>

namespace velto {

std::int64_t roundHalfAway(double value) { return static_cast<std::int64_t>(std::round(value)); }

std::int64_t percentOf(double value, double reference) {
  if (!(reference > 0)) return 0;  // also refuses NaN
  const double q = value / reference * 100.0;
  if (!std::isfinite(q)) return 0;
  const double rounded = std::round(q);
  return static_cast<std::int64_t>(std::clamp(rounded, 0.0, 100.0));
}

namespace {

std::string gradeFor(std::int64_t p) {
  if (p >= 90) return "A+";
  if (p >= 80) return "A";
  if (p >= 70) return "B";
  if (p >= 60) return "C";
  if (p >= 50) return "D";
  return "E";
}

bool measured(const Stage& st) {
  return st.weight > 0 && st.status != StageStatus::Skipped && st.status != StageStatus::Pending;
}

bool warns(const std::vector<Finding>& findings) {
  return std::any_of(findings.begin(), findings.end(),
                     [](const Finding& f) { return f.severity == "warn" || f.severity == "critical"; });
}

// A measured stage under the pass line, or a warning or critical finding anywhere:
// in a stage (one that could not measure can still have found a fault) or in the
// report's own (the administrator note).
bool hasWeakComponent(const std::vector<Stage>& stages, const std::vector<Finding>& reportFindings) {
  for (const Stage& st : stages) {
    if (measured(st) && st.score < 60) return true;
    if (st.findings && warns(*st.findings)) return true;
  }
  return warns(reportFindings);
}

std::string scanVerdict(std::int64_t p, const std::vector<Stage>& stages, const std::vector<Finding>& reportFindings) {
  if (p >= 85) {
    return hasWeakComponent(stages, reportFindings) ? "Excellent overall \u2014 a few items still need attention"
                                    : "Excellent \u2014 no weak component found";
  }
  if (p >= 70) return "Good \u2014 one or two items need attention";
  if (p >= 60) return "Pass \u2014 but there are clear upgrade or repair targets";
  if (p >= 45) return "Needs attention \u2014 investigate the low-scoring components";
  return "Poor \u2014 investigate the low-scoring components";
}

}  // namespace

Score scoreReport(const std::vector<Stage>& stages, const std::vector<Finding>& reportFindings) {
  std::int64_t w = 0;
  double s = 0;
  for (const Stage& st : stages) {
    if (!measured(st)) continue;
    w += st.weight;
    s += static_cast<double>(st.weight) * static_cast<double>(st.score);
  }
  Score score;
  score.percent = w < 1 ? 0 : std::clamp<std::int64_t>(roundHalfAway(s / static_cast<double>(w)), 0, 100);
  score.grade = gradeFor(score.percent);
  score.verdict = scanVerdict(score.percent, stages, reportFindings);
  score.pass = score.percent >= 60;
  return score;
}

std::string benchmarkVerdict(std::int64_t p, const std::vector<Stage>& stages) {
  if (p >= 85) {
    const bool every = std::all_of(stages.begin(), stages.end(),
                                   [](const Stage& st) { return !measured(st) || st.score >= 85; });
    return every ? "Excellent \u2014 every measured component is well above the reference"
                 : "Excellent \u2014 most components are well above the reference";
  }
  if (p >= 70) return "Good \u2014 most components are above the reference";
  if (p >= 60) return "Pass \u2014 this machine meets the reference for its class";
  if (p >= 45) return "Needs attention \u2014 check cooling, power mode and background load, then run it again";
  return "Low result \u2014 confirm with a second run before changing any hardware";
}

}  // namespace velto
