// The repair journal on its own: the shape of a line, reading back newest first, and
// the move to ".1" at the size limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "base/json_value.h"
#include "core/repair_journal.h"
#include "support/test_process.h"

namespace velto {
namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

RepairJournalEntry entryFor(const std::string& jobId, const std::string& event = "completed") {
  RepairJournalEntry e;
  e.at = "2026-03-01T09:15:09Z";
  e.event = event;
  e.receivedAt = "2026-03-01T09:15:02Z";
  e.siteReportId = "rep-1";
  e.jobId = jobId;
  e.actionId = "dns_flush";
  e.signature = "verified";
  e.consent = "not asked";
  e.status = "done";
  return e;
}

TEST(RepairJournalLine, KeysInOrderTextsCutAtTwoHundredCharacters) {
  RepairJournalEntry e = entryFor("job-1");
  e.params = parseJsonDocument(R"({"b": 1, "a": "<x>"})").value();
  e.consent = "allowed";
  e.exitCode = -1;
  e.durationMs = 1234;
  e.rebootRequired = true;
  // 199 ASCII letters and then two-byte characters: the cut counts characters.
  e.error = std::string(199, 'e') + "\xC3\xA9\xC3\xA9";
  e.outputSha256 = "ab";
  e.outputStart = std::string(300, 'o');
  e.label = "Flush the DNS cache";
  const Result<std::string> line = repairJournalLine(e);
  ASSERT_FALSE(line.error());
  EXPECT_EQ(line.value(),
            R"({"at":"2026-03-01T09:15:09Z","event":"completed","receivedAt":"2026-03-01T09:15:02Z",)"
            R"("reportId":"rep-1","jobId":"job-1","actionId":"dns_flush","params":{"a":"\u003cx\u003e","b":1},)"
            R"("signature":"verified","consent":"allowed","status":"done","exitCode":-1,"durationMs":1234,)"
            R"("rebootRequired":true,"error":")" + std::string(199, 'e') + "\xC3\xA9" +
                R"(","outputSha256":"ab","outputStart":")" + std::string(200, 'o') +
                R"(","label":"Flush the DNS cache","needsAdmin":false})");
  EXPECT_EQ(line.value().find('\n'), std::string::npos);
}

TEST(RepairJournal, ReadsBackNewestFirstAndPassesOverATornLine) {
  test::TempDir dir;
  RepairJournal journal(dir.path() / "VeltoPC" / "repairs.jsonl");
  Result<std::vector<JsonValue>> none = journal.newest();
  ASSERT_FALSE(none.error()) << none.error().text();
  EXPECT_TRUE(none.value().empty());  // no journal yet: an empty list

  for (const char* id : {"job-1", "job-2", "job-3"}) ASSERT_FALSE(journal.append(entryFor(id)));
  // What a crash in the middle of a write would leave.
  std::ofstream(journal.file(), std::ios::binary | std::ios::app) << R"({"jobId":"job-4","ev)";
  const std::string text = readFile(journal.file());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);

  Result<std::vector<JsonValue>> read = journal.newest();
  ASSERT_FALSE(read.error()) << read.error().text();
  ASSERT_EQ(read.value().size(), 3u);
  EXPECT_EQ(read.value()[0]["jobId"], "job-3");
  EXPECT_EQ(read.value()[2]["jobId"], "job-1");
  EXPECT_EQ(read.value()[0], parseJsonDocument(repairJournalLine(entryFor("job-3")).value()).value());
  EXPECT_EQ(journal.newest(2).value().size(), 2u);
}

TEST(RepairJournal, MovesToThePreviousFileAtOneMebibyteAndKeepsOnlyOne) {
  test::TempDir dir;
  RepairJournal journal(dir.path() / "repairs.jsonl");
  // Lines of a little over 10 KiB each: their params carry the bulk.
  const auto bulky = [](int n) {
    RepairJournalEntry e = entryFor("job-" + std::to_string(n));
    e.params = JsonValue::object();
    e.params["pad"] = std::string(10'000, 'p');
    return e;
  };
  const std::size_t lineBytes = repairJournalLine(bulky(100)).value().size() + 1;
  const int perFile = static_cast<int>((1u << 20) / lineBytes);
  int n = 100;
  for (; n < 100 + perFile; ++n) ASSERT_FALSE(journal.append(bulky(n)));
  EXPECT_FALSE(std::filesystem::exists(journal.previousFile()));
  EXPECT_EQ(std::filesystem::file_size(journal.file()), static_cast<std::uintmax_t>(perFile) * lineBytes);

  // The next line would pass 1 MiB: the file moves to ".1" first.
  ASSERT_FALSE(journal.append(bulky(n++)));
  EXPECT_EQ(std::filesystem::file_size(journal.previousFile()), static_cast<std::uintmax_t>(perFile) * lineBytes);
  EXPECT_EQ(std::filesystem::file_size(journal.file()), lineBytes);

  // A second move replaces the first ".1": never more than two files.
  for (int i = 0; i < perFile; ++i) ASSERT_FALSE(journal.append(bulky(n++)));
  std::size_t files = 0;
  for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
    (void)f;
    ++files;
  }
  EXPECT_EQ(files, 2u);
  const std::string previous = readFile(journal.previousFile());
  EXPECT_EQ(previous.find("\"job-100\""), std::string::npos);
  EXPECT_NE(previous.find("\"job-" + std::to_string(100 + perFile) + "\""), std::string::npos);

  // The newest 100 come from both files, in order.
  Result<std::vector<JsonValue>> read = journal.newest();
  ASSERT_FALSE(read.error()) << read.error().text();
  ASSERT_EQ(read.value().size(), kRepairJournalListed);
  for (std::size_t i = 0; i < read.value().size(); ++i) {
    EXPECT_EQ(read.value()[i]["jobId"], "job-" + std::to_string(n - 1 - static_cast<int>(i))) << i;
  }
}

TEST(RepairJournal, AFolderInThePlaceOfTheFileIsAnErrorNamingIt) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "repairs.jsonl");
  RepairJournal journal(dir.path() / "repairs.jsonl");
  const Error e = journal.append(entryFor("job-1"));
  ASSERT_TRUE(e);
  EXPECT_NE(e.text().find("repairs.jsonl"), std::string::npos) << e.text();
  EXPECT_TRUE(journal.newest().error());
}

TEST(RepairJournal, ATornTailDoesNotSwallowTheNextEntry) {
  test::TempDir dir;
  RepairJournal journal(dir.path() / "repairs.jsonl");
  ASSERT_FALSE(journal.append(entryFor("job-1")));
  // A write cut short (the disk full, the power gone) leaves half a line behind.
  std::ofstream(journal.file(), std::ios::binary | std::ios::app) << R"({"jobId":"job-torn","ev)";
  ASSERT_FALSE(journal.append(entryFor("job-2")));
  ASSERT_FALSE(journal.append(entryFor("job-3")));

  const std::string text = readFile(journal.file());
  EXPECT_NE(text.find("\"ev\n{"), std::string::npos) << "the next line starts on a line of its own";
  Result<std::vector<JsonValue>> read = journal.newest();
  ASSERT_FALSE(read.error()) << read.error().text();
  std::vector<std::string> ids;
  for (const JsonValue& e : read.value()) ids.push_back(e.value("jobId", ""));
  EXPECT_EQ(ids, (std::vector<std::string>{"job-3", "job-2", "job-1"}));
}

TEST(RepairJournal, BrokenLinesBetweenGoodOnesArePassedOver) {
  test::TempDir dir;
  RepairJournal journal(dir.path() / "repairs.jsonl");
  ASSERT_FALSE(journal.append(entryFor("job-1")));
  std::ofstream(journal.file(), std::ios::binary | std::ios::app)
      << "{\"jobId\":\"job-x\"\n[1,2]\n\"text\"\n\x80\xff\n\r\n" << R"({"jobId":"job-y",})" << "\n";
  ASSERT_FALSE(journal.append(entryFor("job-2")));
  Result<std::vector<JsonValue>> read = journal.newest();
  ASSERT_FALSE(read.error()) << read.error().text();
  ASSERT_EQ(read.value().size(), 2u);
  EXPECT_EQ(read.value()[0]["jobId"], "job-2");
  EXPECT_EQ(read.value()[1]["jobId"], "job-1");
}

TEST(RepairJournalLine, ARefusalKeepsSmallParamsAndTheDigestOfLargeOnes) {
  RepairJournalEntry e = entryFor(std::string(300, 'j'), "refused");
  e.actionId = std::string(250, 'a');
  e.params = parseJsonDocument(R"({"drive": "C:"})").value();
  RepairJournalEntry kept = shortenedRefusal(e);
  EXPECT_EQ(kept.params, e.params);
  EXPECT_FALSE(kept.paramsBytes);
  EXPECT_EQ(kept.jobId, std::string(200, 'j'));
  EXPECT_EQ(kept.actionId, std::string(200, 'a'));

  // {"pad":"ppp…"} with 300 p: 310 bytes of canonical text, digest by Python's hashlib.
  e.params = jsonObject();
  e.params["pad"] = std::string(300, 'p');
  const RepairJournalEntry cut = shortenedRefusal(e);
  EXPECT_TRUE(cut.params.is_null());
  ASSERT_TRUE(cut.paramsBytes);
  EXPECT_EQ(*cut.paramsBytes, 310);
  EXPECT_EQ(cut.paramsSha256, "21583e40f37fbe67feb3525bdb243d8df6740af27154829416c8d69cefb1f941");

  RepairJournalEntry counted = cut;
  counted.count = 7;
  const std::string line = repairJournalLine(counted).value();
  EXPECT_TRUE(line.ends_with(R"("outputStart":"","label":"","needsAdmin":false,"paramsBytes":310,)"
                             R"("paramsSha256":"21583e40f37fbe67feb3525bdb243d8df6740af27154829416c8d69cefb1f941",)"
                             R"("count":7})"))
      << line;
  EXPECT_NE(line.find(R"("params":null,)"), std::string::npos);
  // The other lines end with the action's name and whether it needs administrator rights.
  EXPECT_TRUE(repairJournalLine(entryFor("job-1")).value().ends_with(R"("outputStart":"","label":"","needsAdmin":false})"));
}

TEST(RefusalTally, ABurstTakesOneLineAMinute) {
  using namespace std::chrono_literals;
  const RefusalTally::Clock::time_point t0{};
  struct Step {
    std::chrono::milliseconds at;  // after t0; negative: a flush instead of a refusal
    const char* jobId;
    const char* lineJob;  // the line due then, "" for none
    std::int64_t count;
  };
  const Step steps[] = {
      {0ms, "r-1", "r-1", 1},       // the first is written at once
      {1000ms, "r-2", "", 0},       // then held within the minute
      {30'000ms, "r-3", "", 0},
      {59'999ms, "r-4", "", 0},
      {60'000ms, "r-5", "r-5", 4},  // a minute after the last line: it and the three held
      {61'000ms, "r-6", "", 0},
      {-1ms, "", "r-6", 1},          // another line is due: the held one goes first
      {-1ms, "", "", 0},             // nothing left to flush
      {62'000ms, "r-7", "", 0},      // still within the minute of the last refused line
      {200'000ms, "r-8", "r-8", 2},
  };
  RefusalTally tally;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at.count());
    std::optional<RepairJournalEntry> line;
    if (s.at < 0ms) {
      line = tally.flush();
    } else {
      line = tally.add(entryFor(s.jobId, "refused"), t0 + s.at);
    }
    if (!*s.lineJob) {
      EXPECT_FALSE(line);
      continue;
    }
    ASSERT_TRUE(line);
    EXPECT_EQ(line->jobId, s.lineJob);
    EXPECT_EQ(line->count, s.count);
  }
}

TEST(RepairJournal, RefusalsHaveAFileOfTheirOwnAndTheListingMergesByTime) {
  test::TempDir dir;
  // Small files, so that refusals move their file to ".1" many times over.
  RepairJournal journal(dir.path() / "repairs.jsonl", 4096, 2048);
  EXPECT_EQ(journal.refusalFile(), dir.path() / "repairs-refused.jsonl");
  RepairJournalEntry started = entryFor("job-1", "started");
  started.at = "2026-03-01T09:00:00Z";
  RepairJournalEntry completed = entryFor("job-1", "completed");
  completed.at = "2026-03-01T09:00:05Z";
  ASSERT_FALSE(journal.append(started));
  for (int i = 0; i < 40; ++i) {
    RepairJournalEntry refused = entryFor("r-" + std::to_string(i), "refused");
    refused.at = "2026-03-01T09:00:0" + std::to_string(i < 20 ? 1 : 6) + "Z";
    refused.params = jsonObject();
    refused.params["pad"] = std::string(1000, 'p');
    refused.count = 1;
    ASSERT_FALSE(journal.append(refused));
    if (i == 19) {
      ASSERT_FALSE(journal.append(completed));
    }
  }
  const std::string repairs = readFile(journal.file());
  EXPECT_EQ(std::count(repairs.begin(), repairs.end(), '\n'), 2) << repairs;
  EXPECT_FALSE(std::filesystem::exists(journal.previousFile()));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "repairs-refused.jsonl.1"));

  Result<std::vector<JsonValue>> read = journal.newest();
  ASSERT_FALSE(read.error()) << read.error().text();
  std::vector<std::string> order;
  for (const JsonValue& e : read.value()) order.push_back(e["jobId"].get<std::string>() + " " + e["at"].get<std::string>());
  // Newest first across both files; the refusals still listed are the latest ones,
  // each line a few hundred bytes without the kilobyte of params.
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(order.front(), "r-39 2026-03-01T09:00:06Z");
  EXPECT_NE(std::find(order.begin(), order.end(), "job-1 2026-03-01T09:00:05Z"), order.end());
  EXPECT_EQ(order.back(), "job-1 2026-03-01T09:00:00Z");
  for (std::size_t i = 1; i < read.value().size(); ++i) {
    EXPECT_GE(read.value()[i - 1]["at"].get<std::string>(), read.value()[i]["at"].get<std::string>()) << i;
  }
}

}  // namespace
}  // namespace velto
