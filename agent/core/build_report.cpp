#include "core/build_report.h"

#include "core/report.h"
#include "core/run_texts.h"
#include "core/scoring.h"

namespace velto {

Report buildReport(const ReportInputs& in) {
  Report report;
  report.version = 1;
  report.kind = modeName(in.mode);
  report.id = in.id;
  report.createdAt = in.createdAt;
  report.durationMs = in.durationMs;
  report.platform = in.platform;
  report.hostname = in.hostname;
  report.admin = in.admin;

  report.environment = jsonObject();
  report.environment["agent"] = agentName(modeName(in.mode));
  report.environment["version"] = 1;
  report.environment["site"] = in.site;
  report.environment["admin"] = in.admin;
  JsonValue tests = JsonValue::array();
  for (const std::string& key : in.tests) tests.push_back(key);
  report.environment["tests"] = std::move(tests);
  report.environment["targeted"] = false;
  // The vector width the memory and storage kernels run at on this machine, so that
  // figures from different machines are read alike.
  report.environment["memoryKernel"] = in.memoryKernel;
  report.environment["build"] = in.build;
  // The sizes the memory and storage figures were measured at: on a small buffer or
  // file they move more from run to run, which the pages allow for.
  report.environment["memoryMb"] = in.memoryMb;
  report.environment["diskMb"] = in.diskMb;

  report.stages = in.stages;
  if (in.mode == Mode::Benchmark) {
    for (Stage& s : report.stages) s.findings = std::vector<Finding>{};
  } else {
    for (const Stage& s : report.stages) {
      if (s.findings) report.findings.insert(report.findings.end(), s.findings->begin(), s.findings->end());
    }
    if (!report.admin) report.findings.push_back(administratorFinding());
  }
  report.overall = scoreReport(report.stages, report.findings);
  if (in.mode == Mode::Benchmark) report.overall.verdict = benchmarkVerdict(report.overall.percent, report.stages);
  report.samples = in.samples;

  report.system = in.system ? *in.system : jsonObject();
  if (report.system.is_object()) {
    if (auto it = report.system.find("hostname"); it != report.system.end() && !jsonText(*it).empty())
      report.hostname = jsonText(*it);
    if (auto it = report.system.find("os"); it != report.system.end()) report.os = jsonText(*it);
  }
  report.evidence = buildEvidence(report);
  report.conditions = in.conditions;
  return report;
}

}  // namespace velto
