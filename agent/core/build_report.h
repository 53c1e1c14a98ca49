#pragma once
// The report of a finished run, made from what the run gathered and nothing else: no
// clock, no files, no App. The run hands it every time, identifier and fact.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_value.h"
#include "core/mode.h"
#include "core/records.h"

namespace velto {

/// Everything a report is made from.
struct ReportInputs {
  Mode mode = Mode::Benchmark;  // the report's kind
  std::string id;
  std::string createdAt;  // UTC, when the run began
  std::int64_t durationMs = 0;
  std::string platform;
  std::string hostname;            // the operating system's; the system map's, when it has one, wins
  bool admin = false;              // the elevation check at the run's start
  std::string site;                // the mode's site
  std::vector<std::string> tests;  // the environment's "tests"
  std::string memoryKernel;
  JsonValue build = jsonObject();  // the program's version, commit, build date, velto-gpu and signature
  std::int64_t memoryMb = 0;       // -memory-mb and -disk-mb: the sizes the memory and storage stages were asked for
  std::int64_t diskMb = 0;
  std::vector<Stage> stages;  // the final stage records, catalogue order
  std::vector<Sample> samples;
  std::optional<JsonValue> system;      // the system map the stages published; absent: none
  JsonValue conditions = jsonObject();  // what the run ran under (run_conditions.h)
};

/// The report: the environment, the findings (a scan's, every stage's in catalogue
/// order, then the administrator note for a standard user; none in a benchmark, whose
/// stages also lose theirs), the overall score with the mode's verdict, the host name
/// and OS from the system map, and the evidence.
Report buildReport(const ReportInputs& in);

}  // namespace velto
