#pragma once
// Looking things up in a stage's outcome, for the tests that judge one.

#include <string>
#include <vector>

#include "core/records.h"
#include "core/stage_host.h"

namespace velto::test {

/// The metric of the outcome with this label, or null.
inline const Metric* metric(const StageOutcome& out, const std::string& label) {
  if (!out.metrics) return nullptr;
  for (const Metric& m : *out.metrics) {
    if (m.label == label) return &m;
  }
  return nullptr;
}

/// The value of the metric with this label, or "<none>" when the outcome has none.
inline std::string valueOf(const StageOutcome& out, const std::string& label) {
  const Metric* m = metric(out, label);
  return m ? m->value : "<none>";
}

/// The titles of the findings, in order.
inline std::vector<std::string> titlesOf(const std::vector<Finding>& findings) {
  std::vector<std::string> titles;
  for (const Finding& f : findings) titles.push_back(f.title);
  return titles;
}

inline std::vector<std::string> titlesOf(const StageOutcome& out) {
  return out.findings ? titlesOf(*out.findings) : std::vector<std::string>{};
}

}  // namespace velto::test
