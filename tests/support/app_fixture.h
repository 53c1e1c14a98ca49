#pragma once
// Helpers for tests that build an App: loopback-only settings, fast fake stages and
// polling of the live state.

#include <chrono>
#include <functional>
#include <string>

#include "base/json_value.h"
#include "core/app.h"
#include "core/catalogue.h"
#include "support/test_process.h"

namespace velto::test {

/// Settings whose every address is on loopback (a closed port), so nothing a test
/// starts can reach another machine.
inline Settings loopbackSettings(const std::string& mode, bool noOpen = true) {
  Settings s;
  s.mode = mode;
  s.site = "http://127.0.0.1:9";
  s.benchmarkSite = "http://127.0.0.1:9";
  s.latencyTarget = "127.0.0.1:9";
  s.noOpen = noOpen;
  return s;
}

using FakeStage = std::function<Result<Outcome>(const ContextPtr&)>;

/// A stage that finishes at once with the given status and score.
inline FakeStage fixedStage(std::string status, std::int64_t score, std::vector<Finding> findings = {}) {
  return [=](const ContextPtr&) {
    return Result<Outcome>{Outcome{status, score, status + " summary", std::vector<Metric>{{"M", "1", "", ""}}, findings},
                           {}};
  };
}

/// Replaces every stage of the catalogue with `fn`.
inline void overrideAllStages(App& app, const FakeStage& fn) {
  for (const char* key : {"inventory", "windows", "cpu", "memory", "storage", "network", "power", "security",
                          "stability", "gpu", "display", "audio"})
    app.overrideStageForTesting(key, fn);
}

/// The App's state, decoded.
inline JsonValue stateOf(App& app) { return parseJsonDocument(app.snapshotJSON()).value; }

/// The stage record of `key` in a decoded state.
inline JsonValue stageIn(const JsonValue& state, const std::string& key) {
  for (const auto& s : state["stages"]) {
    if (s["key"] == key) return s;
  }
  return {};
}

}  // namespace velto::test
