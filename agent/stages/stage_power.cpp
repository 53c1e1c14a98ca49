// The "power" stage: battery and AC state and the current temperature, scored
// together with the peak temperature and throughput retention that the CPU stage
// left in the run's facts.
#include "stages/stage_power.h"

#include <algorithm>
#include <charconv>

#include "core/scoring.h"
#include "probes/scripts/needs_admin.h"
#include "stages/cpu_result.h"

namespace velto {
namespace {

constexpr const char* kDot = " \u00b7 ";

std::string fixed(double value, int decimals) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  return res.ec == std::errc() ? std::string(buf, res.ptr) : std::string("0");
}

std::string yesNo(bool v) { return v ? "Yes" : "No"; }

}  // namespace

StageOutcome judgePower(const PowerFacts& f) {
  const PowerInfo& p = f.power;
  const double r = f.retention;
  const double m = f.maxTempC;

  // A zone that gave no reading is unknown, not a cool 0 °C; one refused to a
  // standard user says so.
  const bool tempKnown = f.tempC > 0;
  std::vector<Metric> metrics = {
      {"Battery", yesNo(p.batteryPresent), "", ""},
      {"AC", yesNo(p.acOnline), "", ""},
  };
  // A PC without a battery has no charge to tell.
  if (p.batteryPresent) metrics.push_back({"Charge", fixed(p.chargePercent, 0), "%", ""});
  metrics.push_back(tempKnown ? Metric{kZoneTemperatureLabel, fixed(f.tempC, 1), "\u00b0C", ""}
                              : Metric{kZoneTemperatureLabel,
                                       f.tempNeedsAdmin ? std::string(kNeedsAdminText) : "Unknown", "", ""});
  metrics.push_back({"CPU retention", retentionText(r), "", ""});

  std::int64_t score = 70;  // neutral without battery health data
  if (p.batteryPresent) {
    if (p.designWh > 0) {
      metrics.push_back({"Design capacity", fixed(p.designWh, 1), "Wh", ""});
      metrics.push_back({"Full charge", fixed(p.fullWh, 1), "Wh", ""});
    }
    if (p.healthPercent > 0) {
      metrics.push_back({"Battery health", fixed(p.healthPercent, 0) + "%", "", ""});
      score = percentOf(p.healthPercent, 90);
    }
  }
  if (m > 0) {
    const std::int64_t thermal = m >= 90 ? 40 : m >= 80 ? 70 : 100;
    score = (score + thermal) / 2;
  }
  if (r > 0) score = (percentOf(r, 0.95) + 2 * score) / 3;

  std::vector<Finding> findings;
  if (p.batteryPresent && p.healthPercent > 0 && p.healthPercent < 70) {
    findings.push_back({"warn", "Battery capacity has dropped",
                        "Full charge is " + fixed(p.healthPercent, 0) + "% of design capacity.",
                        "Replace the battery if runtime is no longer enough."});
  }
  if (m >= 90) {
    findings.push_back({"warn", "Thermal headroom is low",
                        "The ACPI thermal zone reached " + fixed(m, 0) + "\u00b0C under load.",
                        "Clean the cooler and improve airflow."});
  }

  std::string summary;
  if (!p.batteryPresent) {
    summary = f.tempC > 0 ? "Desktop power" + std::string(kDot) + fixed(f.tempC, 0) + "\u00b0C" + kDot + "retention " +
                                retentionText(r, true)
                          : "No battery (desktop)";
  } else {
    // Without a capacity reading the health is unknown, not 0%: the part is left out,
    // as its metric is, rather than telling the user the battery is dead.
    summary = "Battery " + fixed(p.chargePercent, 0) + "%";
    if (p.healthPercent > 0) summary += kDot + std::string("health ") + fixed(p.healthPercent, 0) + "%";
    if (tempKnown) summary += kDot + fixed(f.tempC, 0) + "\u00b0C";
  }

  StageOutcome out;
  out.status = StageStatus::Done;
  out.score = std::clamp<std::int64_t>(score, 0, 100);
  out.summary = std::move(summary);
  out.metrics = std::move(metrics);
  out.findings = std::move(findings);
  return out;
}

Result<StageOutcome> stagePower(StageHost& host, const ContextPtr&) {
  host.progress(10, "Reading battery, AC state and thermal sensors");
  const ProbeLimits& probes = host.settings().tuning.probes;
  PowerFacts facts;
  facts.power = collectPowerInfo(probes);
  // The ACPI thermal zone as the agent reads it itself, which a standard user may;
  // where this PC has no such counter, the zone the power query read (the same first
  // zone the sensor snapshot would read, so no second PowerShell is started for it).
  if (const std::optional<double> zone = openProcessorReader(host.settings().tuning.processor)->read().zoneTempC) {
    facts.tempC = *zone;
  } else {
    facts.tempC = facts.power.tempC;
    facts.tempNeedsAdmin = facts.power.tempNeedsAdmin;
  }
  facts.retention = host.facts().cpuRetention;
  facts.maxTempC = host.facts().cpuPeakTempC;
  return judgePower(facts);
}

}  // namespace velto
