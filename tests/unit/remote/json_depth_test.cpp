// How deep JSON from outside may nest, and what reads and writes deep values: a
// reader refuses text nested past 64 levels before building anything, and what the
// agent then walks (the canonical job text, the writer, the journal's listing) holds
// on a thread with a 1 MiB stack, half the reserve GNU ld gives a Windows program.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/json_decode.h"
#include "base/json_value.h"
#include "common/job_signer.h"
#include "core/records.h"
#include "core/repair_journal.h"
#include "remote/agent_job.h"
#include "remote/site_replies.h"
#include "support/small_stack.h"
#include "support/test_process.h"

namespace velto {
namespace {

constexpr std::size_t kSmallStack = 1 << 20;
// The most a job poll reads of a reply.
constexpr std::size_t kReplyCap = 32768;
const std::string kTooDeep = "json: nested deeper than 64 levels";
// Under Wine a stack overflow ends the thread alone, and silently.
constexpr const char* kThreadDied = "the thread did not come back: its stack overflowed";

std::string repeat(const std::string& unit, std::size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Lists inside lists, `depth` of them, the innermost holding `inner`.
std::string nestedLists(std::size_t depth, const std::string& inner = "") {
  return repeat("[", depth) + inner + repeat("]", depth);
}

// Objects inside objects, `depth` of them, each one key "a".
std::string nestedObjects(std::size_t depth) { return repeat(R"({"a":)", depth) + "1" + repeat("}", depth); }

// A job poll's reply whose params nest lists as deep as the reply cap allows.
std::string nestedJobReply(std::size_t bytes) {
  const std::string head = R"({"job":{"id":"job-deep","actionId":"dns_flush","nonce":"n","signature":"s","params":{"p":)";
  const std::string tail = "}}}";
  const std::size_t depth = (bytes - head.size() - tail.size()) / 2;
  std::string reply = head + nestedLists(depth) + tail;
  reply.append(bytes - reply.size(), ' ');
  return reply;
}

TEST(JsonDepth, SixtyFourLevelsAreReadAndSixtyFiveRefusedByEveryReader) {
  struct Case {
    std::string text;
    bool refused;
  };
  const Case cases[] = {
      {nestedLists(64), false},
      {nestedLists(65), true},
      {nestedObjects(64), false},
      {nestedObjects(65), true},
      {"[" + nestedObjects(63) + "," + nestedLists(63) + "]", false},
      {"[1,[2,[3]]," + nestedLists(64) + "]", true},
      // Brackets inside a text are characters, not nesting.
      {R"([")" + repeat("[{", 200) + R"("])", false},
      {nestedLists(10'000), true},
      {nestedObjects(100'000), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    for (const JsonNumbers numbers : {JsonNumbers::kKeep, JsonNumbers::kDoubles}) {
      const Result<JsonValue> document = parseJsonDocument(c.text, numbers);
      const Result<JsonValue> first = parseFirstJsonValue(c.text + " trailing", numbers);
      if (c.refused) {
        EXPECT_EQ(document.error().text(), kTooDeep);
        EXPECT_EQ(first.error().text(), kTooDeep);
        EXPECT_FALSE(document.hasValue()) << "nothing half built is handed back";
      } else {
        EXPECT_FALSE(document.error()) << document.error().text();
        EXPECT_FALSE(first.error()) << first.error().text();
        EXPECT_EQ(document.value(), first.value());
      }
    }
  }
}

TEST(JsonDepth, RecordDecodersSayWhyAndLeaveTheRecordAlone) {
  // A posted body and a PowerShell reply, read as their routes and probes read them.
  BrowserDisplay display;
  display.width = 7;
  const std::string deep = R"({"width":1920,"extra":)" + nestedLists(100) + "}";
  EXPECT_EQ(decodeFirstValue(deep, display).text(), kTooDeep);
  EXPECT_EQ(display.width, 7);
  JsonValue map = jsonObject();
  EXPECT_EQ(decodeDocument(deep, map).text(), kTooDeep);
  EXPECT_EQ(map, jsonObject());
  EXPECT_FALSE(decodeDocument(R"({"width":1920,"extra":)" + nestedLists(63) + "}", map));
}

TEST(JsonDepth, NestedJobAtTheReplyCapIsRefusedOnASmallStack) {
  const std::string reply = nestedJobReply(kReplyCap);
  ASSERT_EQ(reply.size(), kReplyCap);
  const auto onSmallStack = [&] {
    const Result<std::optional<AgentJob>> r = decodeJobReply(reply);
    EXPECT_EQ(r.error().text(), kTooDeep);
    EXPECT_FALSE(r.hasValue() && r.value().has_value());
  };
  EXPECT_TRUE(test::runOnStackOf(kSmallStack, onSmallStack)) << kThreadDied;
}

TEST(JsonDepth, TheDeepestJobAllowedStillVerifiesOnASmallStack) {
  // {"job":{"params":{"p": ...}}} holds three levels, so the params' own value may
  // nest 61 more.
  AgentJob job;
  job.id = "job-deep";
  job.actionId = "dns_flush";
  job.nonce = "n";
  job.params = parseJsonDocument(R"({"p":)" + nestedLists(61, "1") + "}", JsonNumbers::kDoubles).value();
  ASSERT_TRUE(devtools::signJob(job, devtools::testSigningSeed()));
  JsonWriter w;
  w.beginObject();
  w.key("job");
  w.beginObject();
  w.key("id");
  w.string(job.id);
  w.key("actionId");
  w.string(job.actionId);
  w.key("params");
  writeJsonValue(w, job.params);
  w.key("nonce");
  w.string(job.nonce);
  w.key("signature");
  w.string(job.signature);
  w.endObject();
  w.endObject();
  const std::string reply = w.finish().value();
  const auto onSmallStack = [&] {
    const Result<std::optional<AgentJob>> r = decodeJobReply(reply);
    ASSERT_FALSE(r.error()) << r.error().text();
    ASSERT_TRUE(r.value().has_value());
    EXPECT_EQ(canonicalJob(*r.value()), "velto-pc-repair-job-v1\njob-deep\ndns_flush\nn\n{\"p\":" + nestedLists(61, "1") + "}");
    EXPECT_TRUE(verifyJob(*r.value()));
  };
  EXPECT_TRUE(test::runOnStackOf(kSmallStack, onSmallStack)) << kThreadDied;
}

TEST(JsonDepth, CanonicalTextAndWriterWalkAnyDepthOnASmallStack) {
  // Built in code, not read: no reader's limit applies, and the walks must still hold.
  constexpr std::size_t kDepth = 200'000;
  JsonValue deep = JsonValue::array();
  for (std::size_t i = 1; i < kDepth; ++i) {
    JsonValue outer = JsonValue::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  JsonValue object = jsonObject();
  object["b"] = std::move(deep);
  object["a"] = "x";
  const std::string want = R"({"a":"x","b":)" + nestedLists(kDepth) + "}";
  const auto onSmallStack = [&] {
    EXPECT_EQ(stableJSON(object), want);
    const Result<std::string> encoded = encodeJsonValue(object);
    ASSERT_FALSE(encoded.error());
    EXPECT_EQ(encoded.value(), want);
  };
  EXPECT_TRUE(test::runOnStackOf(kSmallStack, onSmallStack)) << kThreadDied;
}

TEST(JsonDepth, NestedJournalLineIsPassedOverOnASmallStack) {
  test::TempDir dir;
  RepairJournal journal(dir.path() / "repairs.jsonl");
  RepairJournalEntry good;
  good.event = "completed";
  good.jobId = "job-1";
  ASSERT_FALSE(journal.append(good));
  {
    // A line as deep as a reply could be, written by hand between two good ones.
    std::ofstream out(journal.file(), std::ios::binary | std::ios::app);
    out << R"({"jobId":"job-deep","params":)" << nestedLists(kReplyCap / 2) << "}\n";
  }
  good.jobId = "job-2";
  ASSERT_FALSE(journal.append(good));
  const auto onSmallStack = [&] {
    const Result<std::vector<JsonValue>> listed = journal.newest();
    ASSERT_FALSE(listed.error()) << listed.error().text();
    ASSERT_EQ(listed.value().size(), 2u);
    EXPECT_EQ(listed.value()[0]["jobId"], "job-2");
    EXPECT_EQ(listed.value()[1]["jobId"], "job-1");
    // What /api/repairs then writes.
    JsonWriter w;
    w.beginArray();
    for (const JsonValue& e : listed.value()) writeJsonValue(w, e);
    w.endArray();
    EXPECT_FALSE(w.finish().error());
  };
  EXPECT_TRUE(test::runOnStackOf(kSmallStack, onSmallStack)) << kThreadDied;
}

}  // namespace
}  // namespace velto
