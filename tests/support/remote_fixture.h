#pragma once
// Helpers for the upload and repair channel tests: shortened timings, a small
// report, and a scan-mode App pointed at the in-process site stand-in.

#include <chrono>
#include <memory>
#include <string>

#include "core/app.h"
#include "remote/remote_timing.h"
#include "support/app_fixture.h"
#include "support/local_site.h"

namespace velto::test {

/// Timings short enough that a test case takes well under a second. The request
/// limits stay generous: they bound a hung test, not a step.
inline RemoteTimings fastRemoteTimings() {
  using namespace std::chrono_literals;
  RemoteTimings t;
  t.uploadLimit = 10s;
  t.repairRequestLimit = 10s;
  t.sessionPause = 50ms;
  t.idlePause = 50ms;
  t.heartbeat = 50ms;
  t.resultRetryPause = 30ms;
  return t;
}

/// A small finished report of the given kind ("scan" or "benchmark").
inline std::shared_ptr<const Report> smallReport(const std::string& kind = "scan") {
  auto r = std::make_shared<Report>();
  r->kind = kind;
  r->id = "AbCdEfGhIjKl";
  r->createdAt = "2024-12-10T09:00:00Z";
  r->platform = "windows/amd64";
  r->hostname = "DESKTOP-TEST";
  r->overall.percent = 88;
  r->overall.grade = "B";
  return r;
}

/// Settings of a mode whose sites are `site` (loopback), that opens no browser, with
/// the given upload and repair channel timings.
inline Settings siteSettings(Mode mode, const std::string& site, bool noOpen = true,
                             const RemoteTimings& timings = fastRemoteTimings()) {
  Settings s = loopbackSettings(mode, noOpen);
  s.site = site;
  s.benchmarkSite = site;
  s.tuning.remote = timings;
  return s;
}

/// The log messages of a decoded state with the given level, oldest first.
inline std::vector<std::string> logMessages(const JsonValue& state, const std::string& level) {
  std::vector<std::string> out;
  if (!state.contains("log") || !state["log"].is_array()) return out;
  for (const auto& row : state["log"]) {
    if (row["level"] == level) out.push_back(row["message"].get<std::string>());
  }
  return out;
}

}  // namespace velto::test
