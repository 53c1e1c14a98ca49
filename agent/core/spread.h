#pragma once
// The spread of a figure a stage measures more than once (the ten sustained CPU
// intervals, the three memory passes, batches of random 4K transfers, the latency
// connects): how far its repeats lie apart, so a reader can tell a real change from
// noise.

#include <optional>
#include <string>
#include <vector>

#include "core/records.h"

namespace velto {

/// Above this relative standard deviation (percent) a figure is "unsteady".
inline constexpr double kUnsteadyRsdPercent = 10;

/// The spread of `values`, the repeats of the metric `label` in its `unit`: the
/// sample standard deviation (n − 1) ÷ the mean × 100, rounded to one decimal, and
/// the lowest and highest repeat rounded to `decimals` places (as the metric shows
/// them). A mean of 0 or below gives 0 %. Absent with fewer than two values or with a
/// value that is not a finite number: there is then no spread to tell.
std::optional<Spread> spreadOf(const std::string& label, const std::string& unit, const std::vector<double>& values,
                               int decimals);

/// Appends the spread of `values` to `list` (creating it) when there is one, with the
/// headline figure's id (`figures` in core/records.h) when the metric has one.
void addSpread(SpreadList& list, const std::string& label, const std::string& unit,
               const std::vector<double>& values, int decimals, const std::string& figure = "");

}  // namespace velto
