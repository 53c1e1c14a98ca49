#pragma once
// The contract between a run and its stages. A stage is a free function over a
// StageHost: what it may do to the live state (progress, samples), what it may read
// (its own key, the settings, the page's posted results, the system map) and the
// facts it shares with later stages of the same run. The stages layer declares every
// stage once, in a StageTable, which the App is given at construction.
// This header and what it includes are all of core a stage may use
// (scripts/check-layers): the scoring terms and the spread of repeated figures too.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json_value.h"
#include "core/mode.h"
#include "core/records.h"
#include "core/run_facts.h"
#include "core/scoring.h"
#include "core/settings.h"
#include "core/spread.h"

namespace velto {

/// What a stage function returns beside its error.
struct StageOutcome {
  StageStatus status = StageStatus::Done;  // Done, Warn or Skipped (the run sets Error itself)
  std::int64_t score = 0;
  std::string summary;
  MetricList metrics;
  FindingList findings;
  SpreadList spread = std::nullopt;  // the spread of the figures measured more than once; absent when none was
};

/// What one stage of a run is given. The run makes one for each stage it calls.
class StageHost {
 public:
  virtual ~StageHost() = default;

  /// This stage's key, as the stage table declares it.
  virtual const std::string& key() const = 0;
  virtual const Settings& settings() const = 0;

  /// This stage's progress: percent clamped to 0..99; a non-empty message becomes the
  /// current activity and a "run" log row.
  virtual void progress(std::int64_t percent, const std::string& message) = 0;
  /// Appends a sample labelled with this stage's key to the live chart (the newest
  /// 240 are kept). What the stage does not measure, or could not read, is
  /// std::nullopt: no value, not 0.
  virtual void addSample(double t, std::optional<double> cpu, std::optional<double> temp, std::optional<double> disk,
                         std::optional<double> net, double gpu) = 0;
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

  /// Facts one stage of this run leaves for a later one; fresh for every run.
  virtual RunFacts& facts() = 0;
};

/// A stage: one function of the stages layer, run on the run's thread.
using StageFn = std::function<Result<StageOutcome>(StageHost& host, const ContextPtr& ctx)>;

/// In a card's description, the host name of the mode's site (-benchmark-site in
/// benchmark mode, -site in a scan).
inline constexpr std::string_view kSiteHostMark = "{site}";

/// How a stage shows in one mode: its card, its weight and its place in the run.
struct StageCard {
  std::string label;        // the card's title
  std::string icon;         // one symbol character
  std::string description;  // one line; kSiteHostMark stands for the site's host
  std::int64_t weight = 0;  // in the overall progress and the overall score
  int runOrder = 0;         // a run executes the mode's stages by this, lowest first
};

/// One stage as the stages layer declares it: every fact about it in one place.
struct StageSpec {
  std::string key;           // stable identifier, in the State, the report and the samples
  StageFn run = nullptr;     // empty: a run reaching the stage fails it
  bool needsPage = false;    // waits for the open page; a run without the page (-no-open) leaves it out
  bool listedAsTest = true;  // named in the report environment's "tests"
  std::optional<StageCard> benchmark = std::nullopt;  // absent: not a stage of that mode
  std::optional<StageCard> scan = std::nullopt;

  const std::optional<StageCard>& card(Mode mode) const { return mode == Mode::Benchmark ? benchmark : scan; }
};

/// What the stages layer gives an App: every stage, and the facts about them that
/// every report carries.
struct StageTable {
  /// In catalogue order: the order of the cards in the State and the report, the
  /// same in both modes.
  std::vector<StageSpec> stages;
  /// The vector width the memory and storage kernels run at on this machine
  /// ("baseline", "avx2" or "avx512bw"), filed in each report's environment so that
  /// figures from different machines are read alike.
  std::string memoryKernel;

  /// The stage of `key`, or null.
  const StageSpec* find(std::string_view key) const {
    for (const StageSpec& s : stages) {
      if (s.key == key) return &s;
    }
    return nullptr;
  }
  StageSpec* find(std::string_view key) {
    return const_cast<StageSpec*>(static_cast<const StageTable&>(*this).find(key));
  }
};

}  // namespace velto
