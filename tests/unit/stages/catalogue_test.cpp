#include "core/catalogue.h"

#include <gtest/gtest.h>

#include "stages/stage_table.h"
#include "support/status_print.h"

namespace velto {
namespace {

const Stage& stageOf(const std::vector<Stage>& stages, const std::string& key) {
  for (const Stage& s : stages) {
    if (s.key == key) return s;
  }
  static const Stage none;
  ADD_FAILURE() << "no stage " << key;
  return none;
}

TEST(Catalogue, EveryRecordIsPendingWithItsCardsFacts) {
  const StageTable table = defaultStageTable();
  for (const Mode mode : {Mode::Benchmark, Mode::Scan}) {
    const std::vector<Stage> stages = stageDefsFor(table, mode, "http://127.0.0.1:9");
    std::size_t cards = 0;
    for (const StageSpec& spec : table.stages) cards += spec.card(mode).has_value();
    ASSERT_EQ(stages.size(), cards) << modeName(mode);
    for (const Stage& s : stages) {
      const StageCard& card = *table.find(s.key)->card(mode);
      EXPECT_EQ(s.label, card.label);
      EXPECT_EQ(s.icon, card.icon);
      EXPECT_EQ(s.weight, card.weight);
      EXPECT_EQ(s.status, StageStatus::Pending);
      EXPECT_EQ(s.progress, 0);
      EXPECT_EQ(s.score, 0);
      EXPECT_TRUE(s.summary.empty());
      EXPECT_FALSE(s.metrics);
      EXPECT_FALSE(s.findings);
      EXPECT_TRUE(s.startedAt.empty() && s.finishedAt.empty());
    }
  }
}

TEST(Catalogue, BenchmarkNetworkDescriptionNamesTheGivenSitesHost) {
  struct Case {
    const char* site;
    const char* host;
  };
  const StageTable table = defaultStageTable();
  for (const Case& c : {Case{"http://127.0.0.1:41234", "127.0.0.1:41234"},
                        Case{"https://bench.test/sub/path/", "bench.test"},
                        Case{"http://[::1]:8080/", "[::1]:8080"}}) {
    EXPECT_EQ(stageOf(stageDefsFor(table, Mode::Benchmark, c.site), "network").description,
              std::string("Download, upload and latency measured against ") + c.host)
        << c.site;
  }
  // The scan's network description names no host.
  EXPECT_EQ(stageOf(stageDefsFor(table, Mode::Scan, "http://127.0.0.1:41234"), "network").description,
            "Adapter link, gateway latency, DNS and real download/upload throughput");
}

TEST(Catalogue, EachCallReturnsAFreshList) {
  const StageTable table = defaultStageTable();
  auto first = stageDefsFor(table, Mode::Benchmark, "http://127.0.0.1:9");
  const std::size_t size = first.size();
  first[0].status = StageStatus::Done;
  first.pop_back();
  const auto second = stageDefsFor(table, Mode::Benchmark, "http://127.0.0.1:9");
  EXPECT_EQ(second.size(), size);
  EXPECT_EQ(second[0].status, StageStatus::Pending);
}

TEST(Catalogue, AStageWithoutACardOfTheModeIsNotInItsList) {
  StageTable table;
  table.stages = {{.key = "only-scan", .scan = StageCard{"Only scan", "\u2606", "d", 1, 10}}};
  EXPECT_TRUE(stageDefsFor(table, Mode::Benchmark, "http://127.0.0.1:9").empty());
  ASSERT_EQ(stageDefsFor(table, Mode::Scan, "http://127.0.0.1:9").size(), 1u);
}

}  // namespace
}  // namespace velto
