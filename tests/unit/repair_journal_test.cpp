// The repair journal on its own: the shape of a line, reading back newest first, and
// the move to ".1" at the size limit.
#include <gtest/gtest.h>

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
  e.reportId = "rep-1";
  e.jobId = jobId;
  e.actionId = "dns_flush";
  e.signature = "verified";
  e.consent = "not asked";
  e.status = "done";
  return e;
}

TEST(RepairJournalLine, KeysInOrderTextsCutAtTwoHundredCharacters) {
  RepairJournalEntry e = entryFor("job-1");
  e.params = parseJsonDocument(R"({"b": 1, "a": "<x>"})").value;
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
  ASSERT_FALSE(line.error);
  EXPECT_EQ(line.value,
            R"({"at":"2026-03-01T09:15:09Z","event":"completed","receivedAt":"2026-03-01T09:15:02Z",)"
            R"("reportId":"rep-1","jobId":"job-1","actionId":"dns_flush","params":{"a":"\u003cx\u003e","b":1},)"
            R"("signature":"verified","consent":"allowed","status":"done","exitCode":-1,"durationMs":1234,)"
            R"("rebootRequired":true,"error":")" + std::string(199, 'e') + "\xC3\xA9" +
                R"(","outputSha256":"ab","outputStart":")" + std::string(200, 'o') +
                R"(","label":"Flush the DNS cache","needsAdmin":false})");
  EXPECT_EQ(line.value.find('\n'), std::string::npos);
}

TEST(RepairJournal, ReadsBackNewestFirstAndPassesOverATornLine) {
  test::TempDir dir;
  RepairJournal journal(dir.path() / "VeltoPC" / "repairs.jsonl");
  Result<std::vector<JsonValue>> none = journal.newest();
  ASSERT_FALSE(none.error) << none.error.text();
  EXPECT_TRUE(none.value.empty());  // no journal yet: an empty list

  for (const char* id : {"job-1", "job-2", "job-3"}) ASSERT_FALSE(journal.append(entryFor(id)));
  // What a crash in the middle of a write would leave.
  std::ofstream(journal.file(), std::ios::binary | std::ios::app) << R"({"jobId":"job-4","ev)";
  const std::string text = readFile(journal.file());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);

  Result<std::vector<JsonValue>> read = journal.newest();
  ASSERT_FALSE(read.error) << read.error.text();
  ASSERT_EQ(read.value.size(), 3u);
  EXPECT_EQ(read.value[0]["jobId"], "job-3");
  EXPECT_EQ(read.value[2]["jobId"], "job-1");
  EXPECT_EQ(read.value[0], parseJsonDocument(repairJournalLine(entryFor("job-3")).value).value);
  EXPECT_EQ(journal.newest(2).value.size(), 2u);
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
  const std::size_t lineBytes = repairJournalLine(bulky(100)).value.size() + 1;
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
  ASSERT_FALSE(read.error) << read.error.text();
  ASSERT_EQ(read.value.size(), kRepairJournalListed);
  for (std::size_t i = 0; i < read.value.size(); ++i) {
    EXPECT_EQ(read.value[i]["jobId"], "job-" + std::to_string(n - 1 - static_cast<int>(i))) << i;
  }
}

TEST(RepairJournal, AFolderInThePlaceOfTheFileIsAnErrorNamingIt) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "repairs.jsonl");
  RepairJournal journal(dir.path() / "repairs.jsonl");
  const Error e = journal.append(entryFor("job-1"));
  ASSERT_TRUE(e);
  EXPECT_NE(e.text().find("repairs.jsonl"), std::string::npos) << e.text();
  EXPECT_TRUE(journal.newest().error);
}

}  // namespace
}  // namespace velto
