#pragma once
// The StageHost a run gives each of its stages: the App's live state under the
// stage's own key, and the facts of that run.

#include <string>

#include "core/app.h"
#include "core/run_facts.h"
#include "core/stage_host.h"

namespace velto {

class AppStageHost final : public StageHost {
 public:
  /// `facts` belongs to the run and outlives the host. The stage's probes run within
  /// `run`: stopping the run kills the one still running.
  AppStageHost(App& app, std::string key, RunFacts& facts, const ContextPtr& run = Context::background())
      : app_(app), key_(std::move(key)), facts_(facts), settings_(app.settings()) {
    settings_.tuning.probes.within = run;
  }

  const std::string& key() const override { return key_; }
  const Settings& settings() const override { return settings_; }
  void progress(std::int64_t percent, const std::string& message) override { app_.progress(key_, percent, message); }
  void addSample(double t, std::optional<double> cpu, std::optional<double> temp, std::optional<double> disk,
                 std::optional<double> net, double gpu) override {
    app_.addSample(key_, t, cpu, temp, disk, net, gpu);
  }
  double sinceRunStart() override { return app_.sinceRunStart(); }
  std::optional<BrowserDisplay> waitForDisplay(const ContextPtr& ctx,
                                               std::chrono::steady_clock::duration timeout) override {
    return app_.waitForDisplay(ctx, timeout);
  }
  std::optional<BrowserAudio> waitForAudio(const ContextPtr& ctx,
                                           std::chrono::steady_clock::duration timeout) override {
    return app_.waitForAudio(ctx, timeout);
  }
  std::optional<JsonValue> systemMap() override { return app_.systemMap(); }
  void editSystemMap(const std::function<void(std::optional<JsonValue>& map)>& edit) override {
    app_.editSystemMap(edit);
  }
  RunFacts& facts() override { return facts_; }

 private:
  App& app_;
  const std::string key_;
  RunFacts& facts_;
  Settings settings_;  // the App's, with the probes bound to the run
};

}  // namespace velto
