#pragma once
// The contract between a run and its stages. A stage is a free function over a
// StageHost: what it may do to the live state (progress, log rows, samples), what it
// may read (settings, the page's posted results, the system map) and the facts it
// shares with later stages of the run. The App is the host; tests may be another.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json_value.h"
#include "core/records.h"
#include "core/run_facts.h"
#include "core/settings.h"

namespace velto {

/// What a stage function returns beside its error.
struct StageOutcome {
  std::string status;  // "done", "warn" or "skipped"
  std::int64_t score = 0;
  std::string summary;
  MetricList metrics;
  FindingList findings;
  SpreadList spread = std::nullopt;  // the spread of the figures measured more than once; absent when none was
};

class StageHost {
 public:
  virtual ~StageHost() = default;

  virtual const Settings& settings() const = 0;

  /// Percent clamped to 0..99; a non-empty message becomes the current activity and
  /// a "run" log row.
  virtual void progress(const std::string& key, std::int64_t percent, const std::string& message) = 0;
  virtual void log(const std::string& level, const std::string& message) = 0;
  /// Appends a sample to the live chart (the newest 240 are kept). What the stage
  /// does not measure, or could not read, is std::nullopt: no value, not 0.
  virtual void addSample(const std::string& label, double t, std::optional<double> cpu, std::optional<double> temp,
                         std::optional<double> disk, std::optional<double> net, double gpu) = 0;
  /// Seconds since the current run started, the `t` of a sample.
  virtual double sinceRunStart() = 0;

  /// The frame pacing the page posts: waits up to `timeout` for it (none when the
  /// time passes without a post or the context ends).
  virtual std::optional<BrowserDisplay> waitForDisplay(const ContextPtr& ctx,
                                                       std::chrono::steady_clock::duration timeout) = 0;
  /// The answer to the page's audio check, waited for the same way.
  virtual std::optional<BrowserAudio> waitForAudio(const ContextPtr& ctx,
                                                   std::chrono::steady_clock::duration timeout) = 0;

  /// The machine facts the inventory stage published (absent before its first run).
  virtual std::optional<JsonValue> systemMap() = 0;
  /// Changes the system map in place, under the host's lock; `edit` must not call
  /// back into the host.
  virtual void editSystemMap(const std::function<void(std::optional<JsonValue>& map)>& edit) = 0;

  /// Facts one stage of the run leaves for a later one.
  virtual RunFacts& facts() = 0;
};

/// A stage: one function of the stages layer, run on the run's thread.
using StageFn = std::function<Result<StageOutcome>(StageHost& host, const ContextPtr& ctx)>;

/// What the stages layer gives an App: its stage functions, and the facts about
/// them that every report carries.
struct StageTable {
  /// The function of each stage key; a run reaching a key not here fails that stage.
  std::map<std::string, StageFn> byKey;
  /// The vector width the memory and storage kernels run at on this machine
  /// ("baseline", "avx2" or "avx512bw"), filed in each report's environment so that
  /// figures from different machines are read alike.
  std::string memoryKernel;
};

}  // namespace velto
