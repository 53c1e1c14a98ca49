// The history of saved reports: the listing and the read-back over a folder of report
// files written as the agent saves them, files that are not reports among them, and
// the two routes over the real server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "api/routes.h"
#include "base/build_config.h"
#include "base/json_value.h"
#include "base/site_url.h"
#include "base/utf8.h"
#include "core/records.h"
#include "core/report.h"
#include "core/report_history.h"
#include "support/http_test_client.h"
#include "server/http_server.h"
#include "support/test_process.h"

namespace velto {
namespace {

/// A report as a run makes it, small but with every part filled.
Report savedReport(const std::string& kind, const std::string& id, const std::string& createdAt,
                   std::int64_t percent, const std::string& grade) {
  Report r;
  r.kind = kind;
  r.id = id;
  r.createdAt = createdAt;
  r.durationMs = 61234;
  r.platform = "Windows amd64";
  r.hostname = "DESKTOP-7H2K9Q";
  r.os = "Microsoft Windows 11 Pro";
  r.overall = {percent, grade, "Fast enough for everyday work.", percent >= 60};
  Stage cpu;
  cpu.key = "cpu";
  cpu.label = "CPU";
  cpu.status = StageStatus::Done;
  cpu.progress = 100;
  cpu.score = percent;
  cpu.summary = "4123.4 Mops/s all-core \u00b7 \"quoted\" \\ text";
  cpu.metrics = std::vector<Metric>{{"Single-core", "512.3", "Mops/s", ""}, {"All-core", "4123.4", "Mops/s", ""}};
  cpu.findings = std::vector<Finding>{};
  cpu.startedAt = createdAt;
  cpu.finishedAt = createdAt;
  cpu.durationMs = 21000;
  r.stages = {cpu};
  r.system = jsonObject();
  r.system["cpu"] = "AMD Ryzen 7 5800X 8-Core Processor";
  r.samples = {{0.5, 97.5, 71.3, 0, 0, 0, "cpu"}, {1.0, 98, 72.1, 0, 0, 0, "cpu"}};
  r.environment = jsonObject();
  r.environment["agent"] = agentName(kind);
  r.evidence = buildEvidence(r);
  return r;
}

std::string indented(const Report& r) { return encodeJson(r, 2).value(); }

Settings benchmarkSettingsFor(Mode mode) {
  Settings s;
  s.mode = mode;
  s.site = s.benchmarkSite = "http://127.0.0.1:9";
  s.latencyTarget = "127.0.0.1:9";
  s.noOpen = true;
  return s;
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

/// Saves a report where and as the agent saves it.
void save(const std::filesystem::path& folder, const Report& r) { writeText(folder / reportFileName(r), indented(r)); }

std::vector<std::string> idsOf(const std::vector<HistoryEntry>& entries) {
  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e.id);
  return ids;
}

/// A folder of 60 saved reports, 52 benchmark and 8 scan, begun one minute apart in a
/// shuffled order of writing, plus a truncated report and foreign JSON files.
struct SixtyReports {
  explicit SixtyReports(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::vector<int> order(60);
    for (int i = 0; i < 60; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(19));
    for (const int minute : order) {
      const bool scan = minute % 7 == 3 && scanMinutes.size() < 8;
      const std::string kind = scan ? "scan" : "benchmark";
      const std::string id = (scan ? "Scan" : "Bench") + std::string(minute < 10 ? "0" : "") + std::to_string(minute) + "-x_Y";
      save(folder, savedReport(kind, id, "2026-03-01T" + clock(minute), 40 + minute, minute % 2 ? "B" : "C"));
      (scan ? scanMinutes : benchMinutes).push_back({minute, id});
    }
    // The newest benchmark report, cut half way through as by a crash while saving.
    const std::string whole = indented(savedReport("benchmark", "TruncatedNew", "2026-03-02T00:00:00Z", 99, "A+"));
    writeText(folder / "pc-benchmark-TruncatedNew.json", whole.substr(0, whole.size() / 2));
    // JSON that is not a report, under a report's name and under another name.
    writeText(folder / "pc-benchmark-Foreign01.json", R"({"name":"another tool","version":1,"results":[1,2,3]})");
    writeText(folder / "settings.json", R"({"kind":"benchmark","id":"settings"})");
    // The newest first, by the minute each report was begun.
    for (auto* list : {&benchMinutes, &scanMinutes}) {
      std::sort(list->begin(), list->end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    }
  }
  static std::string clock(int minute) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:02Z", 9 + minute / 60, minute % 60);
    return text;
  }
  std::vector<std::string> newest(const std::vector<std::pair<int, std::string>>& list, std::size_t n) const {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < list.size() && i < n; ++i) ids.push_back(list[i].second);
    return ids;
  }
  std::vector<std::pair<int, std::string>> benchMinutes, scanMinutes;
};

TEST(ReportHistory, ListsFiftyOfTheKindNewestFirstAndPassesOverWhatIsNoReport) {
  test::TempDir dir;
  const SixtyReports reports(dir.path());
  ASSERT_EQ(reports.benchMinutes.size(), 52u);
  ASSERT_EQ(reports.scanMinutes.size(), 8u);

  const std::vector<HistoryEntry> bench = listReportHistory(dir.path(), "benchmark");
  EXPECT_EQ(idsOf(bench), reports.newest(reports.benchMinutes, 50));
  const int newestMinute = reports.benchMinutes.front().first;
  ASSERT_FALSE(bench.empty());
  EXPECT_EQ(bench.front().kind, "benchmark");
  EXPECT_EQ(bench.front().createdAt, "2026-03-01T" + SixtyReports::clock(newestMinute));
  EXPECT_EQ(bench.front().percent, 40 + newestMinute);
  EXPECT_EQ(bench.front().grade, newestMinute % 2 ? "B" : "C");

  const std::vector<HistoryEntry> scan = listReportHistory(dir.path(), "scan");
  EXPECT_EQ(idsOf(scan), reports.newest(reports.scanMinutes, 8));
  for (const auto& e : scan) EXPECT_EQ(e.kind, "scan");

  EXPECT_EQ(listReportHistory(dir.path(), "benchmark", 3).size(), 3u);
}

TEST(ReportHistory, AMissingFolderListsNothing) {
  test::TempDir dir;
  EXPECT_TRUE(listReportHistory(dir.path() / "VeltoPC", "benchmark").empty());
}

TEST(ReportHistory, ReportsBegunInTheSameSecondOrderByFileTime) {
  test::TempDir dir;
  const auto now = std::filesystem::file_time_type::clock::now();
  // Written in the order a, c, b; their file times say b is the newest, then a.
  const std::vector<std::pair<std::string, int>> files = {{"Older", -60}, {"Oldest", -120}, {"Newest", 0}};
  for (const auto& [id, seconds] : files) {
    save(dir.path(), savedReport("benchmark", id, "2026-03-01T09:15:02Z", 70, "B"));
    std::filesystem::last_write_time(dir.path() / ("pc-benchmark-" + id + ".json"), now + std::chrono::seconds(seconds));
  }
  EXPECT_EQ(idsOf(listReportHistory(dir.path(), "benchmark")), (std::vector<std::string>{"Newest", "Older", "Oldest"}));
}

TEST(ReportHistory, FilesThatAreNoWholeReportOfTheKindArePassedOver) {
  const Report good = savedReport("benchmark", "Good", "2026-03-01T09:15:02Z", 70, "B");
  const std::string text = indented(good);
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  struct Case {
    const char* what;
    std::string fileId;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"empty file", "Good", ""},
      {"truncated", "Good", text.substr(0, text.size() - 1)},
      {"text after the report", "Good", text + "\n{}"},
      {"a list", "Good", "[" + text + "]"},
      {"foreign object", "Good", R"({"version":1,"kind":"benchmark","id":"Good"})"},
      {"a scan report under a benchmark name", "Good", indented(savedReport("scan", "Good", "2026-03-01T09:15:02Z", 70, "B"))},
      {"another report's identifier", "Copy", text},
      {"another version", "Good", replaced("\"version\": 1", "\"version\": 2")},
      {"a fractional percent", "Good", replaced("\"percent\": 70", "\"percent\": 70.5")},
      {"a percent split in two", "Good", replaced("\"percent\": 70", "\"percent\": 7 0")},
      {"no grade", "Good", replaced("\"grade\": \"B\"", "\"mark\": \"B\"")},
      {"invalid UTF-8", "Good", replaced("DESKTOP", "DESK\xff")},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    writeText(dir.path() / ("pc-benchmark-" + c.fileId + ".json"), c.content);
    EXPECT_TRUE(listReportHistory(dir.path(), "benchmark").empty()) << c.what;
    const Result<std::string> read = readSavedReport(dir.path(), "benchmark", c.fileId);
    EXPECT_EQ(read.error().text(), "no such report") << c.what;
  }
  // The same folder with the untouched report lists it.
  test::TempDir dir;
  writeText(dir.path() / "pc-benchmark-Good.json", text);
  EXPECT_EQ(idsOf(listReportHistory(dir.path(), "benchmark")), std::vector<std::string>{"Good"});
}

TEST(ReportHistory, ReadsASavedReportBackInTheDownloadsCompactForm) {
  test::TempDir dir;
  const Report r = savedReport("scan", "Ab3_x-Y9zQ0k", "2026-03-01T09:15:02Z", 83, "A");
  save(dir.path(), r);
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "pc-repair-Ab3_x-Y9zQ0k.json"));
  const Result<std::string> read = readSavedReport(dir.path(), "scan", "Ab3_x-Y9zQ0k");
  ASSERT_FALSE(read.error()) << read.error().text();
  // The writer's compact form of the same report is what "/api/report" sends.
  EXPECT_EQ(read.value(), encodeJson(r).value());
  EXPECT_EQ(readSavedReport(dir.path(), "benchmark", "Ab3_x-Y9zQ0k").error().text(), "no such report");
  EXPECT_EQ(readSavedReport(dir.path(), "scan", "Missing").error().text(), "no such report");
}

TEST(ReportHistory, IdentifiersThatCouldNameAnotherFileAreRefused) {
  test::TempDir dir;
  save(dir.path(), savedReport("benchmark", "Good", "2026-03-01T09:15:02Z", 70, "B"));
  const std::vector<std::string> bad = {"",          ".",          "..",         "../pc-benchmark-Good",
                                        "Good.json", "a/b",        "a\\b",       "C:Good",
                                        "%2e%2e",    "Good ",      "G\xc3\xa9",  std::string("Go\0od", 5),
                                        std::string(65, 'a')};
  for (const std::string& id : bad) {
    EXPECT_FALSE(isReportId(id)) << id;
    EXPECT_EQ(readSavedReport(dir.path(), "benchmark", id).error().text(), "invalid report id") << id;
  }
  const std::vector<std::string> good = {"Ab3_x-Y9zQ0k", "1741857302123456789", std::string(64, 'z')};
  for (const std::string& id : good) EXPECT_TRUE(isReportId(id)) << id;
}

TEST(ReportHistory, CompactJsonTextKeepsStringsWholeAndInvalidTextInvalid) {
  struct Case {
    const char* in;
    std::optional<std::string> out;  // nullopt: refused
  };
  const Case cases[] = {
      {"{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}", R"({"a":[1,2],"b":{}})"},
      {"\"two  spaces\"", "\"two  spaces\""},
      {R"({ "q": "a \" b", "s": "back\\ " })", R"({"q":"a \" b","s":"back\\ "})"},
      {"[ \"\\\\\" , \" \" ]", R"(["\\"," "])"},
      {"[-1.5e+3 ,\ttrue\r\n, null ]", "[-1.5e+3,true,null]"},
      // White space that parts two values or splits one: taking it out would make them one.
      {"[1 2]", std::nullopt},
      {"[tr ue]", std::nullopt},
      {"[1\n-2]", std::nullopt},
      {"{\"a\": 7 0}", std::nullopt},
      // Between strings it stays invalid without the white space, for the parser to refuse.
      {R"(["a" "b"])", R"(["a""b"])"},
  };
  for (const Case& c : cases) EXPECT_EQ(compactJsonText(c.in), c.out) << c.in;
}

TEST(ReportHistory, AListingReadsOnlyTheReportsItDoesNotKnowAsTheyAre) {
  test::TempDir dir;
  const SixtyReports reports(dir.path());
  const auto [minute, id] = reports.benchMinutes.front();
  const std::filesystem::path file = dir.path() / ("pc-benchmark-" + id + ".json");
  ASSERT_EQ(listReportHistory(dir.path(), "benchmark").front().percent, 40 + minute);

  // Another percent of the same length, under the same size and time: the listing
  // takes what it knows and does not read the file again.
  const std::string text = *test::readFile(pathToUtf8(file));
  const std::string was = "\"percent\": " + std::to_string(40 + minute);
  ASSERT_NE(text.find(was), std::string::npos);
  std::string changed = text;
  changed.replace(changed.find(was), was.size(), "\"percent\": 11");
  const auto time = std::filesystem::last_write_time(file);
  writeText(file, changed);
  std::filesystem::last_write_time(file, time);
  EXPECT_EQ(listReportHistory(dir.path(), "benchmark").front().percent, 40 + minute) << "the file was read again";

  // A new time makes it a changed file, read again.
  std::filesystem::last_write_time(file, time + std::chrono::seconds(1));
  EXPECT_EQ(listReportHistory(dir.path(), "benchmark").front().percent, 11);
}

TEST(ReportHistory, TheIndexFollowsTheFolder) {
  test::TempDir dir;
  const SixtyReports reports(dir.path());
  const std::vector<std::string> all = reports.newest(reports.benchMinutes, 52);
  ASSERT_EQ(idsOf(listReportHistory(dir.path(), "benchmark", 100)), all);
  const std::filesystem::path index = historyIndexPath(dir.path(), "benchmark");
  EXPECT_EQ(index.filename(), "pc-benchmark-index.jsonl");
  ASSERT_TRUE(std::filesystem::exists(index));

  // A report removed, one added: the listing follows.
  std::filesystem::remove(dir.path() / ("pc-benchmark-" + all[3] + ".json"));
  save(dir.path(), savedReport("benchmark", "Added", "2026-03-05T00:00:00Z", 77, "B"));
  std::vector<std::string> expected = all;
  expected.erase(expected.begin() + 3);
  expected.insert(expected.begin(), "Added");
  EXPECT_EQ(idsOf(listReportHistory(dir.path(), "benchmark", 100)), expected);

  // An index that is no index (cut, overwritten, another version) is made anew.
  for (const std::string& broken : {std::string(), std::string("{\"veltoHistoryIndex\":2}\n"),
                                    std::string("garbage\n\xff\n"), std::string("{\"veltoHistoryIndex\":1}\n{\"file\":")}) {
    writeText(index, broken);
    EXPECT_EQ(idsOf(listReportHistory(dir.path(), "benchmark", 100)), expected);
    EXPECT_TRUE(test::readFile(pathToUtf8(index))->starts_with("{\"veltoHistoryIndex\":1}\n"));
  }
  // The scan reports have an index of their own.
  EXPECT_EQ(idsOf(listReportHistory(dir.path(), "scan")), reports.newest(reports.scanMinutes, 8));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "pc-repair-index.jsonl"));
}

TEST(ReportHistory, SavingKeepsTheNewestHundredOfTheKind) {
  test::TempDir dir;
  Settings settings = benchmarkSettingsFor(Mode::Benchmark);
  settings.dataFolder = dir.path();
  App app(settings);
  // Files that are no report of the kind are left alone, whatever their age.
  save(dir.path(), savedReport("scan", "ScanKept", "2020-01-01T00:00:00Z", 50, "C"));
  writeText(dir.path() / "pc-benchmark-Foreign01.json", R"({"name":"another tool"})");
  writeText(dir.path() / "notes.txt", "mine");
  std::vector<std::string> saved;
  for (int i = 0; i < 105; ++i) {
    char at[32];
    std::snprintf(at, sizeof at, "2026-03-%02dT%02d:%02d:00Z", 1 + i / 60, 10, i % 60);
    const std::string id = "Saved" + std::to_string(1000 + i);
    app.saveReport(savedReport("benchmark", id, at, 60, "B"));
    saved.push_back(id);
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = pathToUtf8(entry.path().filename());
    if (name.starts_with("pc-benchmark-Saved")) left.push_back(name.substr(13, name.size() - 13 - 5));
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, std::vector<std::string>(saved.begin() + 5, saved.end()));
  for (const char* kept : {"pc-repair-ScanKept.json", "pc-benchmark-Foreign01.json", "notes.txt"})
    EXPECT_TRUE(std::filesystem::exists(dir.path() / kept)) << kept;
  const std::vector<HistoryEntry> listed = listReportHistory(dir.path(), "benchmark");
  ASSERT_EQ(listed.size(), 50u);
  EXPECT_EQ(listed.front().id, saved.back());
}

#ifndef _WIN32
TEST(ReportHistory, LinksInTheReportFolderAreNotFollowed) {
  test::TempDir dir, elsewhere;
  save(dir.path(), savedReport("benchmark", "Real", "2026-03-01T09:15:02Z", 70, "B"));
  // A whole report kept somewhere else, reached through a link named as a report.
  save(elsewhere.path(), savedReport("benchmark", "Linked", "2026-03-02T09:15:02Z", 90, "A"));
  std::filesystem::create_symlink(elsewhere.path() / "pc-benchmark-Linked.json", dir.path() / "pc-benchmark-Linked.json");
  EXPECT_EQ(idsOf(listReportHistory(dir.path(), "benchmark")), std::vector<std::string>{"Real"});
  EXPECT_EQ(readSavedReport(dir.path(), "benchmark", "Linked").error().text(), "no such report");
  EXPECT_FALSE(readSavedReport(dir.path(), "benchmark", "Real").error());
}
#endif

// ---- The routes, over the real server -------------------------------------------

Settings benchmarkSettings(const std::string& mode) {
  Settings s;
  s.mode = *parseMode(mode);
  s.site = s.benchmarkSite = "http://127.0.0.1:9";
  s.latencyTarget = "127.0.0.1:9";
  s.noOpen = true;
  return s;
}

class HistoryRoutes : public ::testing::Test {
 protected:
  void SetUp() override { reports_.emplace(folder_.path()); }
  void start(const std::string& mode) {
    Settings settings = benchmarkSettings(mode);
    settings.dataFolder = folder_.path();
    app_.emplace(settings);
    server_.emplace();
    const Error e = server_->listen("127.0.0.1:0");
    ASSERT_FALSE(e) << e.text();
    server_->serve(std::make_shared<Routes>(*app_, siteOrigin(build::kRepairSite)));
  }
  ::velto::testing::TestResponse get(std::string_view path, const std::vector<std::string>& headers = {}) {
    return ::velto::testing::request(server_->port(), "GET", path, headers);
  }
  void TearDown() override {
    server_.reset();
    app_.reset();
  }

  test::TempDir folder_;  // the agent's data folder
  std::optional<SixtyReports> reports_;
  std::optional<App> app_;
  std::optional<HttpServer> server_;
};

std::vector<std::string> listedIds(const std::string& body) {
  std::vector<std::string> ids;
  const Result<JsonValue> parsed = parseJsonDocument(body);
  EXPECT_FALSE(parsed.error()) << parsed.error().text();
  for (const auto& e : parsed.value()) {
    EXPECT_EQ(e.size(), 5u) << e.dump();
    ids.push_back(e.value("id", ""));
  }
  return ids;
}

TEST_F(HistoryRoutes, ListTheModesReportsNewestFirst) {
  start("benchmark");
  const auto r = get("/api/history");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  EXPECT_EQ(listedIds(r.body), reports_->newest(reports_->benchMinutes, 50));
  const std::string& newest = reports_->benchMinutes.front().second;
  const int minute = reports_->benchMinutes.front().first;
  char first[200];
  std::snprintf(first, sizeof first, R"([{"id":"%s","kind":"benchmark","createdAt":"2026-03-01T%s","percent":%d,"grade":"%s"},)",
                newest.c_str(), SixtyReports::clock(minute).c_str(), 40 + minute, minute % 2 ? "B" : "C");
  EXPECT_EQ(r.body.substr(0, std::strlen(first)), first);
  EXPECT_EQ(r.body.back(), '\n');
}

TEST_F(HistoryRoutes, ScanModeListsScanReports) {
  start("scan");
  EXPECT_EQ(listedIds(get("/api/history").body), reports_->newest(reports_->scanMinutes, 8));
}

TEST_F(HistoryRoutes, OneReportAsItsDownload) {
  start("benchmark");
  const std::string id = reports_->benchMinutes.back().second;
  const auto r = get("/api/history/" + id);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"velto-pc-benchmark-" + id + ".json\"");
  const std::string file = *test::readFile(pathToUtf8(folder_.path() / ("pc-benchmark-" + id + ".json")));
  EXPECT_EQ(r.body, compactJsonText(file).value_or("not compact") + "\n");
  // The same document, key for key, as the saved file.
  EXPECT_EQ(parseJsonDocument(r.body).value(), parseJsonDocument(file).value());
}

TEST_F(HistoryRoutes, RefusalsAndTheOriginPolicy) {
  start("benchmark");
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/api/history/", 400, "invalid report id\n"},
      {"/api/history/..%2Fpc-benchmark-" + reports_->benchMinutes[0].second, 400, "invalid report id\n"},
      {"/api/history/%2e%2e", 400, "invalid report id\n"},
      {"/api/history/a.json", 400, "invalid report id\n"},
      {"/api/history/Missing", 404, "no such report\n"},
      {"/api/history/TruncatedNew", 404, "no such report\n"},
      {"/api/history/Foreign01", 404, "no such report\n"},
      {"/api/history/" + reports_->scanMinutes[0].second, 404, "no such report\n"},
  };
  for (const Case& c : cases) {
    const auto r = get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8") << c.target;
  }
  EXPECT_EQ(get("/api/history", {"Origin: https://evil.example"}).status, 403);
  EXPECT_EQ(get("/api/history/Missing", {"Origin: https://evil.example"}).body, "origin not allowed\n");
  const auto allowed = get("/api/history", {"Origin: http://localhost:3000"});
  EXPECT_EQ(allowed.status, 200);
  EXPECT_EQ(allowed.header("Access-Control-Allow-Origin"), "http://localhost:3000");
  EXPECT_EQ(allowed.header("X-Content-Type-Options"), "nosniff");
}

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
TEST_F(HistoryRoutes, ClientsThatDoNotReadALargeReportHoldNoCopyOfIt) {
  // A saved report of over 15 MiB (its system text and the evidence's copy of it),
  // under the size up to which saved reports are read.
  Report big = savedReport("benchmark", "Large", "2026-03-09T00:00:00Z", 80, "A");
  big.system["notes"] = std::string(7800u << 10, 'n');
  big.evidence = buildEvidence(big);
  save(folder_.path(), big);
  const auto size = std::filesystem::file_size(folder_.path() / "pc-benchmark-Large.json");
  ASSERT_GT(size, 15u << 20);
  ASSERT_LT(size, kMaxSavedReportBytes);
  start("benchmark");

  const auto inUse = [] {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long long>(m.uordblks + m.hblkhd);
  };
  std::vector<std::unique_ptr<::velto::testing::TestConnection>> clients;
  for (int i = 0; i < 40; ++i) clients.push_back(std::make_unique<::velto::testing::TestConnection>());
  const long long before = inUse();
  for (auto& c : clients) {
    ASSERT_TRUE(c->connect(server_->port()));
    ASSERT_TRUE(c->sendRequest("GET", "/api/history/Large"));
  }
  // Every reply has begun, and none is read on.
  ASSERT_TRUE(test::eventually([&] { return ::velto::testing::loopbackQueues(server_->port()).clientsWithReplies == 40; }));
  const long long grown = inUse() - before;
  EXPECT_LT(grown, 40ll << 20) << "grown by " << (grown >> 20) << " MiB for 40 downloads of " << (size >> 20)
                               << " MiB";
  // One client that reads gets the whole report.
  const auto r = get("/api/history/Large");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Length"), std::to_string(encodeJson(big).value().size() + 1));
  EXPECT_EQ(r.body, encodeJson(big).value() + "\n");
}
#endif

}  // namespace
}  // namespace velto
