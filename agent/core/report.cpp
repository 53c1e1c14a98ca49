#include "core/report.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "base/base64url.h"
#include "base/random.h"
#include "base/utf8.h"
#include "core/app.h"
#include "core/catalogue.h"
#include "core/id_source.h"
#include "platform/paths.h"

namespace velto {

std::string agentName(std::string_view kindOrMode) {
  return kindOrMode == modeName(Mode::Benchmark) ? "velto-pc-benchmark" : "velto-pc-repair";
}

Evidence buildEvidence(const Report& r) {
  Evidence e;
  e.built = true;
  e.schema = "velto.evidence.v1";
  e.agent = agentName(r.kind);
  e.version = 1;
  e.kind = r.kind;
  e.createdAt = r.createdAt;
  e.platform = r.platform;
  e.os = r.os;
  e.admin = r.admin;
  e.environment = r.environment;
  e.system = r.system;
  e.stages = r.stages;
  e.samples = r.samples;
  e.overall = r.overall;
  return e;
}

std::filesystem::path reportFolder(const Settings& settings) {
  if (!settings.dataFolder.empty()) return settings.dataFolder;
  const auto config = platform::configDir();
  return (config ? *config : platform::tempDir()) / "VeltoPC";
}

std::string reportFileName(const Report& report) {
  return std::string(reportFilePrefix(report.kind)) + report.id + ".json";
}

std::string_view reportFilePrefix(std::string_view kind) {
  return kind == modeName(Mode::Benchmark) ? "pc-benchmark-" : "pc-repair-";
}

std::string reportDownloadName(Mode mode, const std::string& id) {
  return agentName(modeName(mode)) + "-" + id + ".json";
}

void App::saveReport(const Report& report) {
  const std::filesystem::path folder = reportFolder(settings_);
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);  // a failure shows in the write below
  const std::filesystem::path path = folder / reportFileName(report);

  auto encoded = encodeJson(report, 2);
  Error err = encoded.error() ? encoded.error() : writeFileBytes(path, encoded.value());
  if (err) {
    log("warn", "Could not save report: " + err.text());
    return;
  }
  {
    std::lock_guard lock(mu_);
    reportPath_ = pathToUtf8(path);
    state_.reportPath = reportPath_;
    broadcastLocked();
  }
  log("ok", "Report saved to " + pathToUtf8(path));
}

}  // namespace velto
