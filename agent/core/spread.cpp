#include "core/spread.h"

#include <algorithm>
#include <cmath>

namespace velto {
namespace {

double roundTo(double v, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(v * scale) / scale;
}

}  // namespace

std::optional<Spread> spreadOf(const std::string& label, const std::string& unit, const std::vector<double>& values,
                               int decimals) {
  if (values.size() < 2) return std::nullopt;
  for (double v : values) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  double sum = 0;
  for (double v : values) sum += v;
  const double n = static_cast<double>(values.size());
  const double mean = sum / n;
  double squares = 0;
  for (double v : values) squares += (v - mean) * (v - mean);
  const double sd = std::sqrt(squares / (n - 1));
  const double rsd = mean > 0 ? roundTo(sd / mean * 100, 1) : 0;
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  return Spread{label, unit, rsd, roundTo(*lo, decimals), roundTo(*hi, decimals),
                static_cast<std::int64_t>(values.size()), rsd > kUnsteadyRsdPercent};
}

void addSpread(SpreadList& list, const std::string& label, const std::string& unit,
               const std::vector<double>& values, int decimals, const std::string& figure) {
  std::optional<Spread> s = spreadOf(label, unit, values, decimals);
  if (!s) return;
  s->figure = figure;
  if (!list) list.emplace();
  list->push_back(std::move(*s));
}

}  // namespace velto
