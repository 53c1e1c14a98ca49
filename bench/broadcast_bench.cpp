// One broadcast of a full state (400 log rows, 240 samples, 12 finished stages with
// metrics and findings) to 4 subscribers: the encoding happens once, the queues get
// a shared pointer each. Reference: encoding the same state alone.
#include <benchmark/benchmark.h>

#include "core/app.h"
#include "stages/stage_table.h"

namespace {

velto::Settings settings() {
  velto::Settings s;
  s.mode = velto::Mode::Scan;
  s.site = s.benchmarkSite = "http://127.0.0.1:9";
  s.latencyTarget = "127.0.0.1:9";
  s.noOpen = true;
  return s;
}

void fill(velto::App& app) {
  for (const velto::StageSpec& spec : velto::defaultStageTable().stages) {
    if (!spec.scan) continue;
    const std::string& key = spec.key;
    std::vector<velto::Metric> metrics;
    for (int i = 0; i < 9; ++i) metrics.push_back({"Metric " + std::to_string(i), "123.4", "MB/s", ""});
    std::vector<velto::Finding> findings = {{"warn", "A finding title", "A detail sentence of some length.", "Fix."}};
    app.beginStage(key, "Starting " + key);
    app.finishStage(key, velto::StageStatus::Done, 80, "12.3 GB/s sequential \u00b7 85 ns random", metrics, findings);
  }
  for (int i = 0; i < 400; ++i) app.log("run", "Sustained load 3/10 \u00b7 4123.4 Mops/s \u00b7 71\u00b0C");
  for (int i = 0; i < 240; ++i) app.addSample("cpu", i * 0.87, 97.5, 71.3, 0, 0, 0);
}

void BM_BroadcastFullStateToFourSubscribers(benchmark::State& state) {
  velto::App app(settings(), velto::defaultStageTable());
  fill(app);
  std::vector<velto::Subscription> subs;
  for (int i = 0; i < 4; ++i) subs.push_back(app.subscribe());
  std::size_t bytes = app.snapshotJSON().size();
  for (auto _ : state) {
    app.addSample("cpu", 1, 50, 60, 0, 0, 0);  // one change = one broadcast
    for (auto& s : subs) s->tryPop();          // keep the queues from filling
  }
  state.counters["snapshot_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_BroadcastFullStateToFourSubscribers)->Unit(benchmark::kMicrosecond);

void BM_SnapshotEncodeOnly(benchmark::State& state) {
  velto::App app(settings(), velto::defaultStageTable());
  fill(app);
  for (auto _ : state) benchmark::DoNotOptimize(app.snapshotJSON());
}
BENCHMARK(BM_SnapshotEncodeOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
