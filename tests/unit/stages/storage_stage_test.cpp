#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <vector>

#include "base/aligned_buffer.h"
#include "base/utf8.h"
#include "core/app.h"
#include "platform/storage_file.h"
#include "probes/powershell.h"
#include "stages/read_ahead.h"
#include "stages/stage_storage.h"
#include "stages/stage_table.h"
#include "stages/storage_result.h"
#include "stages/storage_workload.h"
#include "support/app_fixture.h"
#include "support/outcome_lookup.h"

namespace velto {
namespace {

using test::titlesOf;

using namespace std::chrono_literals;

std::vector<std::string> filesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(pathToUtf8(e.path().filename()));
  return names;
}

DiskHealth disk(const char* name, const char* health, double wear = 0, double tempC = 0, double readErrors = 0,
                double writeErrors = 0) {
  DiskHealth d;
  d.name = name;
  d.media = "SSD";
  d.bus = "NVMe";
  d.health = health;
  d.wear = wear;
  d.tempC = tempC;
  d.readErrors = readErrors;
  d.writeErrors = writeErrors;
  return d;
}

TEST(StorageResult, TestFileSizing) {
  struct Case {
    std::int64_t requested;
    double freeMB;
    std::int64_t mb;
  };
  const Case cases[] = {
      {256, 500, 125},  // 256 > 175, so a quarter of 500
      {256, 100, 32},   // the cap gives 25, the floor raises it
      {256, 0, 256},    // free space unknown: no cap
      {4096, 0, 1024},
      {10, 0, 32},
      {350, 1000, 350},  // exactly 35 % is not above it
  };
  for (const Case& c : cases) EXPECT_EQ(storageTestMB(c.requested, c.freeMB), c.mb) << c.requested << " " << c.freeMB;
}

TEST(StorageResult, DiskFindingsInOrder) {
  struct Case {
    DiskHealth d;
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {disk("A", "Unhealthy"), {"Disk reports a failing health status"}},
      {disk("A", "FAILING"), {"Disk reports a failing health status"}},
      {disk("A", "unhealthy"), {"Disk reports a failing health status"}},
      {disk("A", "Warning"), {"Disk reports a warning health status"}},
      {disk("A", "warning"), {"Disk reports a warning health status"}},
      {disk("A", "Warning", 85, 65, 1, 0),
       {"Disk reports a warning health status", "SSD wear is high", "Disk temperature is high",
        "Disk reports I/O errors"}},
      {disk("A", "Unhealthy "), {}},  // only the whole word counts
      {disk("A", "Warnings"), {}},
      {disk("A", "Healthy"), {}},     // no counters: wear, temperature and errors 0
      {disk("A", "Healthy", 85, 65), {"SSD wear is high", "Disk temperature is high"}},
      {disk("A", "Healthy", 80, 60), {"SSD wear is high", "Disk temperature is high"}},
      {disk("A", "Healthy", 79.9, 59.9), {}},
      {disk("A", "Healthy", 0, 0, 0, 1), {"Disk reports I/O errors"}},
      {disk("A", "Unhealthy", 90, 70, 2, 0),
       {"Disk reports a failing health status", "SSD wear is high", "Disk temperature is high",
        "Disk reports I/O errors"}},
  };
  for (const Case& c : cases) EXPECT_EQ(titlesOf(diskFindings(c.d)), c.titles) << c.d.health << " " << c.d.wear;

  const std::vector<Finding> all = diskFindings(disk("Samsung SSD 980", "Unhealthy", 91.4, 63.5, 2, 7));
  EXPECT_EQ(all[0], (Finding{"critical", "Disk reports a failing health status", "Samsung SSD 980 reports Unhealthy.",
                             "Back up immediately and replace the disk."}));
  EXPECT_EQ(all[1], (Finding{"warn", "SSD wear is high", "Samsung SSD 980 is 91% worn.",
                             "Plan a replacement and keep backups current."}));
  EXPECT_EQ(all[2], (Finding{"warn", "Disk temperature is high", "Samsung SSD 980 reported 64\u00b0C.",
                             "Improve case airflow and check the drive heatsink."}));
  EXPECT_EQ(all[3], (Finding{"critical", "Disk reports I/O errors", "Samsung SSD 980 has 2 read and 7 write errors.",
                             "Back up now and run the manufacturer's drive test."}));
  // Windows documents a disk in "Warning" as one that may be failing some read requests.
  EXPECT_EQ(diskFindings(disk("ST2000DM008-2FR102", "Warning")),
            (std::vector<Finding>{{"warn", "Disk reports a warning health status",
                                   "ST2000DM008-2FR102 reports Warning: Windows says it may be failing some read "
                                   "requests.",
                                   "Back up now and check the drive with its manufacturer's tool."}}));
}

TEST(StorageResult, ScoreTerms) {
  EXPECT_EQ(storageScore({400, 500, 10'000, 5'000, true}), 100);
  EXPECT_EQ(storageScore({4000, 5000, 1e6, 1e6, true}), 100);
  EXPECT_EQ(storageScore({200, 250, 5'000, 2'500, true}), 50);
  EXPECT_EQ(storageScore({100, 0, 0, 0, true}), 7) << "25 × 30 ÷ 100 truncates to 7";
  EXPECT_EQ(storageScore({0, 0, 0, 0, false}), 0);
}

TEST(StorageResult, MetricsWithDisksAndWithout) {
  StorageMeasurements m;
  m.rates = {1812.4, 905.5, 15123.4, 4321.6, true};
  m.testMB = 256;
  m.freeMB = 73211.4;
  const StageOutcome none = judgeStorage(m);
  EXPECT_EQ(*none.metrics, (std::vector<Metric>{{"Sequential write", "1812", "MB/s", "", "storage.sequentialWrite"},
                                                {"Sequential read", "906", "MB/s", "", "storage.sequentialRead"},
                                                {"Random 4K read", "15123", "IOPS", "", "storage.random4kRead"},
                                                {"Random 4K write", "4322", "IOPS", "", "storage.random4kWrite"},
                                                {"Test file", "256 MB", "", ""},
                                                {"Free space", "71.5", "GB", ""},
                                                {"SMART", "Not available (run as administrator / install smartmontools)",
                                                 "", ""}}));
  EXPECT_TRUE(none.findings->empty());
  EXPECT_EQ(none.summary, "1812 MB/s write \u00b7 906 MB/s read \u00b7 15123/4322 random IOPS");
  EXPECT_EQ(none.score, 30 + 30 + 20 + 17);

  m.disks = {disk("Samsung SSD 980", "Healthy", 3, 41.4), disk("WDC WD10EZEX", "Warning", 0, 66)};
  m.disks[1].media = "HDD";
  const StageOutcome two = judgeStorage(m);
  ASSERT_EQ(two.metrics->size(), 8u);
  EXPECT_EQ((*two.metrics)[6], (Metric{"Disk", "Samsung SSD 980 \u00b7 SSD \u00b7 Healthy \u00b7 41\u00b0C \u00b7 wear 3%", "", ""}));
  EXPECT_EQ((*two.metrics)[7], (Metric{"Disk", "WDC WD10EZEX \u00b7 HDD \u00b7 Warning \u00b7 66\u00b0C \u00b7 wear 0%", "", ""}));
  EXPECT_EQ(titlesOf(*two.findings),
            (std::vector<std::string>{"Disk reports a warning health status", "Disk temperature is high"}));

  // A standard user's run: the counters were refused, so no reading is shown as 0°C.
  m.disks[0] = disk("Samsung SSD 980", "Healthy");
  m.disks[0].countersNeedAdmin = true;
  const StageOutcome refused = judgeStorage(m);
  EXPECT_EQ((*refused.metrics)[6],
            (Metric{"Disk", "Samsung SSD 980 \u00b7 SSD \u00b7 Healthy \u00b7 Unknown (needs administrator)", "", ""}));
  EXPECT_EQ(refused.score, two.score);

  m.rates.cacheBypassed = false;
  EXPECT_EQ(judgeStorage(m).summary,
            "1812 MB/s write \u00b7 906 MB/s read \u00b7 15123/4322 random IOPS \u00b7 reads may include the file cache");
}

TEST(StorageFile, CreatesOnlyNewFilesAndDeletesThemWhenDone) {
  test::TempDir dir;
  const std::filesystem::path path = dir.path() / "velto-pc-benchmark-test.bin";
  {
    auto created = platform::StorageFile::createNew(path);
    ASSERT_FALSE(created.error()) << created.error().text();
    auto& f = *created.value();
    ASSERT_FALSE(f.setLength(3 * 4096));
    EXPECT_EQ(std::filesystem::file_size(path), 3u * 4096);
    EXPECT_TRUE(platform::StorageFile::createNew(path).error()) << "an existing file is never opened";

    AlignedBuffer buf(4096, platform::kUncachedAlignment);
    ASSERT_TRUE(buf.valid());
    for (std::size_t k = 0; k < 4096; ++k) buf.data()[k] = static_cast<std::uint8_t>(k * 7);
    ASSERT_FALSE(f.writeAt(buf.data(), 4096, 4096));
    ASSERT_FALSE(f.flush());
    f.bypassCacheForReads();  // either way, reads must return what was written
    AlignedBuffer got(4096, platform::kUncachedAlignment);
    auto r = f.readAt(got.data(), 4096, 4096);
    ASSERT_FALSE(r.error()) << r.error().text();
    EXPECT_EQ(r.value(), 4096u);
    EXPECT_EQ(std::memcmp(got.data(), buf.data(), 4096), 0);
    r = f.readAt(got.data(), 4096, 0);
    EXPECT_EQ(r.value(), 4096u);
    EXPECT_EQ(got.data()[100], 0) << "the extended part reads as zeros";
    r = f.readAt(got.data(), 4096, 3 * 4096);
    EXPECT_FALSE(r.error()) << "end of file is not an error";
    EXPECT_EQ(r.value(), 0u);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The stage through the App, in a temporary folder of its own, with the smallest test
// file (32 MB), few random transfers and the health and free-space queries failing.
TEST(ReadAhead, HandsOutEveryChunkInOrderAndStopsEarlyWithoutHanging) {
  test::TempDir dir;
  auto created = platform::StorageFile::createNew(dir.path() / "velto-pc-benchmark-ahead.bin");
  ASSERT_FALSE(created.error()) << created.error().text();
  auto& f = *created.value();
  constexpr std::size_t kChunk = 4096;
  constexpr std::uint64_t kSize = 5 * kChunk + 100;  // a short last chunk
  std::vector<std::uint8_t> bytes(kSize);
  for (std::size_t k = 0; k < kSize; ++k) bytes[k] = static_cast<std::uint8_t>(k / kChunk + k * 3);
  ASSERT_FALSE(f.setLength(kSize));
  ASSERT_FALSE(f.writeAt(bytes.data(), bytes.size(), 0));
  {
    ReadAhead reader(f, kSize, kChunk);
    ASSERT_TRUE(reader.valid());
    for (std::uint64_t off = 0; off < kSize; off += kChunk) {
      const auto chunk = reader.next();
      ASSERT_FALSE(chunk.got.error()) << chunk.got.error().text();
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, kSize - off));
      ASSERT_EQ(chunk.got.value(), want) << off;
      EXPECT_EQ(std::memcmp(chunk.data, bytes.data() + off, want), 0) << off;
    }
    EXPECT_EQ(reader.next().got.value(), 0u) << "past the end";
  }
  {
    ReadAhead reader(f, kSize, kChunk);
    EXPECT_EQ(reader.next().data[0], bytes[0]);
  }  // leaves with chunks still unread: the worker must stop
}

class StorageStage : public ::testing::Test {
 protected:
  static Settings settings(StorageChunkHook chunkWritten = {}) {
    Settings s = test::withProbes(test::loopbackSettings(Mode::Benchmark));
    s.diskMB = 32;
    s.tuning.storage.counts = {200, 50};
    s.tuning.storage.chunkWritten = std::move(chunkWritten);
    return s;
  }
  static std::vector<std::string> messages(App& app) { return test::logMessagesOf(app); }
  static std::vector<std::string> startingWith(const std::vector<std::string>& all, const std::string& head) {
    std::vector<std::string> out;
    for (const auto& m : all) {
      if (m.rfind(head, 0) == 0) out.push_back(m);
    }
    return out;
  }

  std::unique_ptr<test::FakeTools> tools_ = test::FakeTools::withPowerShell();
  test::ScopedEnv failing_{"VELTO_FAKE_PS", "#fake:exit=1"};
  test::TempDir temp_;
  // The temporary folder: TMPDIR on POSIX systems, TMP (then TEMP) on Windows.
  test::ScopedEnv tmpdir_{"TMPDIR", temp_.text()};
  test::ScopedEnv tmp_{"TMP", temp_.text()};
  test::ScopedEnv tempVar_{"TEMP", temp_.text()};
};

TEST_F(StorageStage, ThirtyTwoMegabytesReportAtZeroAndSixteen) {
  std::vector<std::string> seen;
  App app(settings([&](platform::StorageFile&, std::uint64_t offset) {
            if (offset == 0) seen = filesIn(temp_.path());
          }),
          defaultStageTable());
  const Result<StageOutcome> r = stageStorage(test::StageOnApp(app, "storage"), Context::background());
  ASSERT_FALSE(r.error()) << r.error().text();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(std::regex_match(seen[0], std::regex("velto-pc-benchmark-[0-9a-f]{32}\\.bin"))) << seen[0];
  EXPECT_TRUE(filesIn(temp_.path()).empty()) << "the test file is gone";

  const StageOutcome& out = r.value();
  EXPECT_EQ(out.status, StageStatus::Done);
  ASSERT_EQ(out.metrics->size(), 7u);
  EXPECT_EQ((*out.metrics)[4], (Metric{"Test file", "32 MB", "", ""}));
  EXPECT_EQ((*out.metrics)[5], (Metric{"Free space", "0.0", "GB", ""}));
  EXPECT_EQ((*out.metrics)[6].label, "SMART") << "no disk rows when the health query fails";
  EXPECT_TRUE(out.findings->empty());

  const auto all = messages(app);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), "Writing 32 MB sequential test file");
  EXPECT_EQ(startingWith(all, "Sequential write"),
            (std::vector<std::string>{"Sequential write \u00b7 0/32 MB", "Sequential write \u00b7 16/32 MB"}));
  EXPECT_EQ(startingWith(all, "Sequential read"),
            (std::vector<std::string>{"Sequential read \u00b7 0/32 MB", "Sequential read \u00b7 16/32 MB"}));
  EXPECT_EQ(all.back(), "Reading SMART and reliability counters");
  EXPECT_EQ(startingWith(all, "Random 4K").size(), 2u);

  const std::vector<Sample> samples = app.samplesSnapshot();
  ASSERT_EQ(samples.size(), 2u) << "one after the write, one after the read";
  for (const Sample& s : samples) {
    EXPECT_EQ(s.label, "storage");
    ASSERT_TRUE(s.disk);
    EXPECT_GT(*s.disk, 0);
    EXPECT_FALSE(s.cpu);
    EXPECT_FALSE(s.temp);
    EXPECT_FALSE(s.net);
    EXPECT_EQ(s.gpu, 0);
  }
}

TEST_F(StorageStage, ADiskInWarningHealthRaisesItsFinding) {
  // The disk health probe answered with a desktop whose hard disk reports "Warning"
  // and no failing counter; the free space probe fails as in the other tests.
  const std::string table = temp_.file("table.tsv");
  std::ofstream(table, std::ios::binary) << "probe:disk-health\tdisk_health_warning.json\n";
  test::ScopedEnv answers("VELTO_FAKE_PS", std::nullopt);
  test::ScopedEnv useTable("VELTO_FAKE_PS_TABLE", table);
  App app(settings(), defaultStageTable());
  const Result<StageOutcome> r = stageStorage(test::StageOnApp(app, "storage"), Context::background());
  ASSERT_FALSE(r.error()) << r.error().text();
  const StageOutcome& out = r.value();
  ASSERT_EQ(out.metrics->size(), 8u);
  EXPECT_EQ((*out.metrics)[7],
            (Metric{"Disk", "ST2000DM008-2FR102 \u00b7 HDD \u00b7 Warning \u00b7 41\u00b0C \u00b7 wear 0%", "", ""}));
  ASSERT_EQ(titlesOf(*out.findings), (std::vector<std::string>{"Disk reports a warning health status"}));
  EXPECT_EQ(out.findings->front().detail,
            "ST2000DM008-2FR102 reports Warning: Windows says it may be failing some read requests.");
}

TEST_F(StorageStage, CancelDuringTheSequentialWriteLeavesNoFile) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  bool present = false;
  App app(settings([&, cancel = cancel](platform::StorageFile& f, std::uint64_t offset) {
            if (offset == 8 * 1024 * 1024) {
              present = std::filesystem::exists(f.path());
              cancel();
            }
          }),
          defaultStageTable());
  const Result<StageOutcome> r = stageStorage(test::StageOnApp(app, "storage"), ctx);
  EXPECT_EQ(r.error(), Error(ErrorCode::kCancelled, "context canceled"));
  EXPECT_FALSE(r.hasValue());
  EXPECT_TRUE(present);
  EXPECT_TRUE(filesIn(temp_.path()).empty());
  EXPECT_TRUE(startingWith(messages(app), "Sequential read").empty());
  EXPECT_TRUE(app.samplesSnapshot().empty());
}

TEST_F(StorageStage, ChangedByteFailsTheReadBackAndLeavesNoFile) {
  App app(settings([](platform::StorageFile& f, std::uint64_t offset) {
            if (offset == 31 * 1024 * 1024) {
              const std::uint8_t wrong = 0;  // the pattern byte there is (13 × 123 + 11) mod 256 = 82
              ASSERT_FALSE(f.writeAt(&wrong, 1, 5 * 1024 * 1024 + 123));
            }
          }),
          defaultStageTable());
  const Result<StageOutcome> r = stageStorage(test::StageOnApp(app, "storage"), Context::background());
  EXPECT_EQ(r.error(), Error("storage read-back mismatch at offset 5242880"));
  EXPECT_TRUE(filesIn(temp_.path()).empty());
}

TEST_F(StorageStage, UnusableTemporaryFolderIsAnError) {
  test::ScopedEnv missing("TMPDIR", temp_.file("missing"));
  test::ScopedEnv missingTmp("TMP", temp_.file("missing"));
  test::ScopedEnv missingTemp("TEMP", temp_.file("missing"));
  App app(settings(), defaultStageTable());
  const Result<StageOutcome> r = stageStorage(test::StageOnApp(app, "storage"), Context::background());
  ASSERT_TRUE(r.error());
  EXPECT_EQ(r.error().text().rfind("storage test file: create ", 0), 0u) << r.error().text();
}

}  // namespace
}  // namespace velto
