#include "core/report.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/app.h"
#include "core/base64url.h"
#include "core/catalogue.h"
#include "core/id_source.h"
#include "core/random.h"
#include "core/utf8.h"
#include "platform/paths.h"

namespace velto {

std::string newID() {
  char bytes[9];
  if (strongRandomBytes(bytes, sizeof bytes)) return base64UrlEncode(std::string_view(bytes, sizeof bytes));
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return std::to_string(ns);
}

std::shared_ptr<const IdSource> randomIdSource() {
  class RandomIds final : public IdSource {
   public:
    std::string newId() const override { return newID(); }
  };
  static const auto ids = std::make_shared<const RandomIds>();
  return ids;
}

std::string agentName(std::string_view kindOrMode) {
  return kindOrMode == kModeBenchmark ? "velto-pc-benchmark" : "velto-pc-repair";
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
  e.conditions = r.environment;
  e.system = r.system;
  e.stages = r.stages;
  e.samples = r.samples;
  e.overall = r.overall;
  return e;
}

std::filesystem::path reportFolder() {
  const auto config = platform::configDir();
  return (config ? *config : platform::tempDir()) / "VeltoPC";
}

std::string reportFileName(const Report& report) {
  return (report.kind == kModeBenchmark ? "pc-benchmark-" : "pc-repair-") + report.id + ".json";
}

std::string reportDownloadName(std::string_view mode, const std::string& id) {
  return agentName(mode) + "-" + id + ".json";
}

Error writeFileBytes(const std::filesystem::path& path, std::string_view bytes) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    const int code = errno;
    return Error("open " + pathToUtf8(path) + ": " + (code ? std::generic_category().message(code) : "cannot create file"));
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    const int code = errno;
    return Error("write " + pathToUtf8(path) + ": " + (code ? std::generic_category().message(code) : "write failed"));
  }
  return {};
}

void App::saveReport(const Report& report) {
  const std::filesystem::path folder = reportFolder();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);  // a failure shows in the write below
  const std::filesystem::path path = folder / reportFileName(report);

  auto encoded = encodeJson(report, 2);
  Error err = encoded.error ? encoded.error : writeFileBytes(path, encoded.value);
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
