#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <optional>
#include <vector>

#include "base/seeded_random.h"
#include "core/app.h"
#include "probes/memory_collector.h"
#include "probes/powershell.h"
#include "stages/memory_result.h"
#include "stages/memory_workload.h"
#include "stages/stage_memory.h"
#include "stages/stage_table.h"
#include "support/app_fixture.h"
#include "support/outcome_lookup.h"

namespace velto {
namespace {

using test::metric;

using namespace std::chrono_literals;

TEST(MemoryResult, BufferSizing) {
  struct Case {
    std::int64_t requested;
    double available;
    std::int64_t mb;
  };
  const Case cases[] = {
      {10, 0, 32},        // raised to the floor
      {4096, 0, 1024},    // no cap when the query failed; clamped to the ceiling
      {4096, 16000, 1024},
      {1024, 1000, 450},  // 1024 > 550, so 45 % of 1000
      {550, 1000, 550},   // exactly 55 % is not above it
      {256, 100, 45},
      {256, 50, 32},      // 22 raised to the floor
      {256, 0, 256},
  };
  for (const Case& c : cases) EXPECT_EQ(memoryBufferMB(c.requested, c.available), c.mb) << c.requested << " " << c.available;
}

TEST(MemoryResult, ScoreFromBandwidthAndLatency) {
  struct Case {
    double gbps, ns;
    std::uint64_t errors;
    std::int64_t score;
  };
  const Case cases[] = {
      {2.0, 80, 0, 100},
      {12.0, 0.4, 0, 100},  // below 1 ns counts as 1 ns: full latency marks, no zero reference
      {12.0, 0, 0, 100},
      {1.0, 160, 0, 50},    // 50 × 70 ÷ 100 + 50 × 30 ÷ 100
      {0.5, 800, 0, 20},    // 17 + 3 (25 × 0.7 = 17.5 and 10 × 0.3 = 3, each truncated)
      {12.0, 10, 1, 0},     // one wrong byte zeroes the score
  };
  for (const Case& c : cases) {
    MemoryMeasurements m;
    m.bandwidthGBps = c.gbps;
    m.latencyNs = c.ns;
    m.verificationErrors = c.errors;
    EXPECT_EQ(memoryScore(m), c.score) << c.gbps << " " << c.ns;
  }
}

TEST(MemoryResult, MetricsFindingsAndSummary) {
  MemoryMeasurements m;
  m.bandwidthGBps = 2.96;
  m.latencyNs = 84.6;
  m.bufferMB = 450;
  m.verificationErrors = 2;
  m.installedMB = 16303;
  m.availableMB = 1000;
  const StageOutcome out = judgeMemory(m);
  EXPECT_EQ(*out.metrics, (std::vector<Metric>{{"Sequential bandwidth", "3.0", "GB/s", "", "memory.bandwidth"},
                                               {"Random latency", "85", "ns/access", "", "memory.latency"},
                                               {"Buffer", "450 MB", "", ""},
                                               {"Passes", "3", "", ""},
                                               {"Verification errors", "2", "", ""},
                                               {"Installed RAM", "15.9", "GB", ""},
                                               {"Available", "1.0", "GB", ""}}));
  ASSERT_EQ(out.findings->size(), 2u) << "2.96 GB/s is below 3 although it prints as 3.0";
  EXPECT_EQ((*out.findings)[0],
            (Finding{"critical", "Memory verification failed",
                     "2 bytes changed after write. This is a strong signal of unstable RAM or a faulty memory path.",
                     "Run Windows Memory Diagnostic or MemTest86 before trusting the machine."}));
  EXPECT_EQ((*out.findings)[1].title, "Memory bandwidth is low");
  EXPECT_EQ(out.summary, "3.0 GB/s sequential \u00b7 85 ns random \u00b7 2 verification errors");
  EXPECT_EQ(out.score, 0);
}

TEST(MemoryWorkload, PatternWrittenAndVerified) {
  // Sizes around the 4 KiB verification block, with a tail that is not a whole block.
  for (std::size_t n : {std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{3 * 4096 + 1000}}) {
    std::vector<std::uint8_t> buf(n);
    for (int pass = 0; pass < 3; ++pass) {
      writePattern(buf.data(), n, pass);
      for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(buf[k], (31 * k + 17 * pass + 7) % 256) << n << " " << k;
      EXPECT_EQ(verifyPattern(buf.data(), n, pass), 0u);
      EXPECT_EQ(verifyPattern(buf.data(), n, (pass + 1) % 3), n) << "another pass's pattern differs everywhere";
    }
  }
  std::vector<std::uint8_t> buf(5 * 4096 + 17);
  writePattern(buf.data(), buf.size(), 1);
  for (std::size_t k : {std::size_t{0}, std::size_t{4097}, std::size_t{4098}, buf.size() - 1}) buf[k] ^= 0x10;
  EXPECT_EQ(verifyPattern(buf.data(), buf.size(), 1), 4u);
}

TEST(MemoryWorkload, BufferIsUsableAtOnce) {
  auto b = TestBuffer::allocate(3 * 4096 + 5);
  ASSERT_FALSE(b.error()) << b.error().text();
  ASSERT_EQ(b.value()->size(), 3u * 4096 + 5);
  writePattern(b.value()->data(), b.value()->size(), 2);
  EXPECT_EQ(verifyPattern(b.value()->data(), b.value()->size(), 2), 0u);
}

TEST(MemoryWorkload, ChainIsTheSameFixedPermutationEverywhere) {
  // Pinned values of the seed-42 shuffle: the Linux and the Windows builds must both
  // produce exactly this table, so the walk covers the same cycle on every machine.
  const std::vector<std::uint32_t> t = shuffledChain(42);
  ASSERT_EQ(t.size(), kChainEntries);
  EXPECT_EQ(t[0], 1046783u);
  EXPECT_EQ(t[1], 870237u);
  EXPECT_EQ(t[2], 642612u);
  EXPECT_EQ(t[524288], 740411u);
  EXPECT_EQ(t[1048575], 87936u);
  EXPECT_EQ(walkChain(t.data(), 5'000'000), 27929u);
  std::uint32_t cycle = 1;
  for (std::uint32_t i = t[0]; i != 0; i = t[i]) ++cycle;
  EXPECT_EQ(cycle, 52339u) << "the walk's working set: the cycle through index 0";

  std::vector<std::uint32_t> sorted = t;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::uint32_t> identity(kChainEntries);
  std::iota(identity.begin(), identity.end(), 0u);
  EXPECT_EQ(sorted, identity);
  EXPECT_NE(shuffledChain(43), t);
}

TEST(MemoryWorkload, GeneratorSequenceAndBoundedDraws) {
  SeededRandom r(42);
  EXPECT_EQ(r.next(), 1546998764402558742ull);
  EXPECT_EQ(r.next(), 6990951692964543102ull);
  SeededRandom d(7);
  std::vector<int> seen(6);
  for (int i = 0; i < 6000; ++i) {
    const std::uint32_t v = d.below(6);
    ASSERT_LT(v, 6u);
    ++seen[v];
  }
  for (int count : seen) EXPECT_GT(count, 800) << "every value of the range is drawn";
  EXPECT_EQ(d.below(1), 0u);
  EXPECT_LT(d.below(0xFFFFFFFFu), 0xFFFFFFFFu);
}

// The stage through the App with its smallest buffer (32 MB).
class MemoryStage : public ::testing::Test {
 protected:
  static Settings settings(std::int64_t memoryMB) {
    Settings s = test::withProbes(test::loopbackSettings(Mode::Benchmark));
    s.memoryMB = memoryMB;
    return s;
  }
  std::unique_ptr<test::FakeTools> tools_ = test::FakeTools::withPowerShell();
};

TEST_F(MemoryStage, OneFlippedByteFailsTheStage) {
  test::ScopedEnv failing("VELTO_FAKE_PS", "#fake:exit=1");
  int calls = 0;
  Settings s = settings(10);
  s.tuning.memory.afterWrite = [&](std::uint8_t* buf, std::size_t size, int pass) {
    ++calls;
    if (pass == 1) buf[size / 2 + 3] ^= 0x01;
  };
  App app(s, defaultStageTable());
  const Result<StageOutcome> r = stageMemory(test::StageOnApp(app, "memory"), Context::background());
  ASSERT_FALSE(r.error()) << r.error().text();
  const StageOutcome& out = r.value();
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(out.status, StageStatus::Done);
  EXPECT_EQ(out.score, 0);
  EXPECT_EQ(metric(out, "Verification errors")->value, "1");
  EXPECT_EQ(metric(out, "Buffer")->value, "32 MB");
  EXPECT_EQ(metric(out, "Available")->value, "0.0") << "a failed query leaves 0 and no cap";
  EXPECT_EQ(metric(out, "Installed RAM")->value, "0.0");
  ASSERT_FALSE(out.findings->empty());
  EXPECT_EQ((*out.findings)[0].severity, "critical");
  EXPECT_EQ((*out.findings)[0].title, "Memory verification failed");
  EXPECT_EQ((*out.findings)[0].detail.rfind("1 byte changed after write.", 0), 0u);
  // The bandwidth finding is tested on its own, whatever the verification found.
  // The card shows one decimal: "3.0" stands for 2.95 up to 3.05, either side of the
  // 3 GB/s limit, so only a figure shown away from it says which way it went.
  const double shown = std::stod(metric(out, "Sequential bandwidth")->value);
  if (shown != 3.0) {
    EXPECT_EQ(out.findings->size(), shown < 3 ? 2u : 1u);
  }
  EXPECT_NE(out.summary.find(" \u00b7 1 verification error"), std::string::npos);
}

TEST_F(MemoryStage, CleanRunReportsEveryPass) {
  test::ScopedEnv failing("VELTO_FAKE_PS", "#fake:exit=1");
  App app(settings(32), defaultStageTable());
  const Result<StageOutcome> r = stageMemory(test::StageOnApp(app, "memory"), Context::background());
  ASSERT_FALSE(r.error()) << r.error().text();
  EXPECT_EQ(metric(r.value(), "Verification errors")->value, "0");
  EXPECT_EQ(metric(r.value(), "Passes")->value, "3");
  EXPECT_GT(r.value().score, 0);
  const JsonValue state = test::stateOf(app);
  std::vector<std::string> messages;
  for (const auto& row : state["log"]) messages.push_back(row["message"]);
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[0], "Allocating 32 MB buffer");
  EXPECT_EQ(messages[1].rfind("Pass 1/3 \u00b7 ", 0), 0u);
  EXPECT_EQ(messages[3].rfind("Pass 3/3 \u00b7 ", 0), 0u);
  EXPECT_NE(messages[3].find(" GB/s write + read"), std::string::npos);
  EXPECT_EQ(messages[4], "Random-access latency");
  EXPECT_TRUE(app.samplesSnapshot().empty()) << "the memory stage adds no samples";
}

TEST_F(MemoryStage, TheProbeSizesTheBufferAndFillsTheMetrics) {
  // The memory probe as Windows PowerShell 5.1 prints it, answered by its name.
  test::TempDir fixtures;
  std::ofstream(fixtures.file("memory.json"), std::ios::binary) << "{\"availableMb\":100,\"ramGb\":16303}\r\n";
  std::ofstream(fixtures.file("table.tsv"), std::ios::binary) << "probe:memory\tmemory.json\n";
  test::ScopedEnv dir("VELTO_FAKE_PS_FIXTURES", fixtures.text());
  test::ScopedEnv table("VELTO_FAKE_PS_TABLE", fixtures.file("table.tsv"));
  test::ScopedEnv noDirectives("VELTO_FAKE_PS", std::nullopt);
  test::ScopedEnv calls("VELTO_FAKE_PS_CALLS", fixtures.file("calls.txt"));
  App app(settings(256), defaultStageTable());
  const Result<StageOutcome> r = stageMemory(test::StageOnApp(app, "memory"), Context::background());
  ASSERT_FALSE(r.error()) << r.error().text();
  EXPECT_EQ(metric(r.value(), "Available")->value, "0.1");
  EXPECT_EQ(metric(r.value(), "Installed RAM")->value, "15.9");
  EXPECT_EQ(metric(r.value(), "Buffer")->value, "45 MB") << "256 > 55 % of 100, so 45 % of it";
  EXPECT_EQ(test::readFile(fixtures.file("calls.txt")), "memory\n") << "one PowerShell start for both figures";
}

TEST(MemoryFacts, EachFigureIsTakenOnItsOwn) {
  const struct {
    const char* output;
    double available, installed;
  } cases[] = {
      {"{\"availableMb\":20542,\"ramGb\":32684}", 20542, 32684},
      {"{\"availableMb\":\"lots\",\"ramGb\":16303}", 0, 16303},  // one of the wrong kind
      {"{\"availableMb\":100,\"ramGb\":null}", 100, 0},           // Win32_ComputerSystem unread
      {"{\"availableMb\":100}", 100, 0},
      {"[]", 0, 0},
      {"Get-CimInstance : Access denied", 0, 0},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    const MemoryFacts f = decodeMemoryFacts({c.output, {}});
    EXPECT_EQ(f.availableMb, c.available) << c.output;
    EXPECT_EQ(f.installedMb, c.installed) << c.output;
  }
  // A reply beside a failed exit still counts, as for every probe.
  EXPECT_EQ(decodeMemoryFacts({"{\"availableMb\":7,\"ramGb\":8}", Error("exit status 1")}).installedMb, 8);
}

TEST_F(MemoryStage, CancelledBeforeThePassesReturnsTheContextError) {
  test::ScopedEnv failing("VELTO_FAKE_PS", "#fake:exit=1");
  App app(settings(32), defaultStageTable());
  auto [ctx, cancel] = Context::withCancel(Context::background());
  cancel();
  const Result<StageOutcome> r = stageMemory(test::StageOnApp(app, "memory"), ctx);
  EXPECT_EQ(r.error(), Error(ErrorCode::kCancelled, "context canceled"));
  EXPECT_FALSE(r.hasValue());
}

}  // namespace
}  // namespace velto
