#pragma once
// The records that cross the agent's parts, and their JSON shapes. Fields are
// written in declaration order; "omitted when empty" fields are left out when they
// are "", 0, false or absent. A list that may be absent is a std::optional vector:
// absent is written as null, empty as [].

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json_decode.h"
#include "base/json_value.h"
#include "base/json_writer.h"
#include "core/status.h"

namespace velto {

/// One labelled measurement on a stage card. Value is preformatted text.
struct Metric {
  std::string label;
  std::string value;
  std::string unit;   // omitted when empty
  std::string state;  // omitted when empty; the pages do not read it
  /// The stable id of a headline figure (`figures` below), by which the pages find it
  /// in two reports whatever its label says; omitted when empty.
  std::string figure = {};
  friend bool operator==(const Metric&, const Metric&) = default;
};

/// The stable ids of the headline figures, the metrics the pages compare between two
/// reports (before and after a repair, or this run and an earlier one). A stage sets
/// the id on the metric, and on its spread when it measures the figure more than
/// once; the pages find a figure by its id, never by the words of its label.
namespace figures {
inline constexpr const char* kCpuSingleCore = "cpu.singleCore";
inline constexpr const char* kCpuAllCore = "cpu.allCore";
inline constexpr const char* kMemoryBandwidth = "memory.bandwidth";
inline constexpr const char* kMemoryLatency = "memory.latency";
inline constexpr const char* kStorageSequentialRead = "storage.sequentialRead";
inline constexpr const char* kStorageSequentialWrite = "storage.sequentialWrite";
inline constexpr const char* kStorageRandom4kRead = "storage.random4kRead";
inline constexpr const char* kStorageRandom4kWrite = "storage.random4kWrite";
inline constexpr const char* kNetworkDownload = "network.download";
inline constexpr const char* kNetworkUpload = "network.upload";
inline constexpr const char* kNetworkLatency = "network.latency";
inline constexpr const char* kGpuScore = "gpu.score";
}  // namespace figures

/// One problem or remark, with advice. Severity: "critical", "warn" or "info".
struct Finding {
  std::string severity;
  std::string title;
  std::string detail;
  std::string fix;  // omitted when empty
  friend bool operator==(const Finding&, const Finding&) = default;
};

/// One point of the live time series. A stage fills only what it measures; what it
/// does not measure, or could not read (a temperature no sensor gave), has no value
/// and is written as null, so the chart shows a gap there instead of a fall to 0.
struct Sample {
  double t = 0;                     // seconds since the run started
  std::optional<double> cpu;        // processor load, percent
  std::optional<double> temp;       // processor temperature, °C
  std::optional<double> disk;       // storage throughput, MB/s
  std::optional<double> net;        // network throughput, Mbps
  double gpu = 0;                   // reserved, always 0
  std::string label;  // stage key; omitted when empty
  friend bool operator==(const Sample&, const Sample&) = default;
};

/// One row of the run log; `at` is local HH:MM:SS.
struct LogEntry {
  std::string at;
  std::string level;  // "run", "ok", "warn", "error" or "repair"
  std::string message;
  friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

/// The overall result of a run.
struct Score {
  std::int64_t percent = 0;
  std::string grade;
  std::string verdict;
  bool pass = false;
  friend bool operator==(const Score&, const Score&) = default;
};

/// How much a figure that was measured more than once moved between its repeats:
/// the relative standard deviation (sample standard deviation ÷ mean × 100) and the
/// lowest and highest repeat, in the unit of the metric of the same label.
struct Spread {
  std::string label;  // the label of the metric it belongs to on the same stage card
  std::string unit;
  double rsdPercent = 0;
  double min = 0;
  double max = 0;
  std::int64_t count = 0;  // repeats measured
  bool unsteady = false;   // rsdPercent above 10
  std::string figure = {};  // the headline figure's id, as on its metric; omitted when empty
  friend bool operator==(const Spread&, const Spread&) = default;
};

using MetricList = std::optional<std::vector<Metric>>;
using SpreadList = std::optional<std::vector<Spread>>;
using FindingList = std::optional<std::vector<Finding>>;

/// One diagnostic stage, live in the State and frozen in the Report.
struct Stage {
  std::string key;
  std::string label;
  std::string description;
  std::string icon;
  std::int64_t weight = 0;
  StageStatus status = StageStatus::Pending;
  std::int64_t progress = 0;
  std::int64_t score = 0;
  std::string summary;
  MetricList metrics;    // absent until the stage finishes
  FindingList findings;  // absent until the stage finishes
  std::string startedAt;   // omitted when empty
  std::string finishedAt;  // omitted when empty
  std::int64_t durationMs = 0;  // omitted when 0
  SpreadList spread = std::nullopt;  // omitted when absent: only stages that repeat a measurement have it
  friend bool operator==(const Stage&, const Stage&) = default;
};

/// The evidence document of a report ("velto.evidence.v1"). A map, so its keys are
/// written in ascending order, and so are the keys of each per-stage map; the records
/// inside (metrics, findings, samples, the overall score) keep their own field order.
struct Evidence {
  bool built = false;  // an unbuilt document is written as {}
  std::string schema;
  std::string agent;
  std::int64_t version = 1;
  std::string kind;
  std::string createdAt;
  std::string platform;
  std::string os;
  bool admin = false;
  JsonValue environment = jsonObject();  // the report's environment; written under the key "conditions"
  JsonValue system = jsonObject();
  std::vector<Stage> stages;  // written as maps of ten keys each
  std::vector<Sample> samples;
  Score overall;
};

/// The report of one finished run.
struct Report {
  std::int64_t version = 1;
  std::string kind;  // "scan" or "benchmark"
  std::string id;    // this agent's id of the report (its file name); the site gives its own
  std::string createdAt;
  std::int64_t durationMs = 0;  // always written
  std::string platform;
  std::string hostname;
  std::string os;
  bool admin = false;
  Score overall;
  std::vector<Stage> stages;
  JsonValue system = jsonObject();
  std::vector<Finding> findings;
  std::vector<Sample> samples;
  JsonValue environment = jsonObject();
  Evidence evidence;
  JsonValue conditions = jsonObject();  // what the run ran under (run_conditions.h); {} when not gathered
};

/// A verified repair job waiting for the person at this PC to allow or decline it
/// (-confirm-repairs).
struct RepairConsent {
  std::string jobId;
  std::string actionId;
  std::string label;        // what the action is called
  std::string description;  // what it does
  bool restart = false;     // Windows must restart to finish it
  std::string expiresAt;    // RFC 3339 UTC: unanswered by then, the job is declined
  friend bool operator==(const RepairConsent&, const RepairConsent&) = default;
};

/// The live state of the agent, sent whole to the page on every change.
struct State {
  std::string startedAt;   // local RFC 3339 with offset; omitted when empty
  std::string finishedAt;  // omitted when empty
  RunStatus status = RunStatus::Idle;
  std::string stage;
  std::string current;
  std::int64_t percent = 0;
  std::int64_t elapsedMs = 0;
  std::vector<Stage> stages;
  std::optional<std::vector<LogEntry>> log;    // null until the first entry
  std::optional<std::vector<Sample>> samples;  // null before the first run
  std::shared_ptr<const Report> report;        // omitted when absent
  std::string error;         // omitted when empty
  std::string platform;
  bool admin = false;
  std::string uploadUrl;     // omitted when empty
  std::string reportPath;    // omitted when empty
  RepairStatus repairStatus = RepairStatus::None;  // omitted when None
  std::string site;  // base URL of the mode's site, as the page names and links it; omitted when empty
  JsonValue conditions;  // the current run's conditions as the report carries them; omitted while null
  std::optional<RepairConsent> repairConsent;  // the job waiting for an answer at this PC; omitted when none
  std::string repairJournalError;  // why the last append to the repair journal failed; omitted when it worked
  std::string signature;  // the program's own signature: "Signed by <subject>", "Unsigned build", ...; omitted when empty
  /// The action ids of the repair jobs that ran (to any end) since the run of the
  /// report on screen finished, oldest first; omitted when none. A new run clears it.
  std::vector<std::string> repairsSinceReport;
};

/// Display facts and frame timing measured by the page.
struct BrowserDisplay {
  std::int64_t width = 0;
  std::int64_t height = 0;
  double pixelRatio = 0;
  double refreshHz = 0;
  double fps = 0;
  double jitterMs = 0;
  std::int64_t colorDepth = 0;
  bool measured = false;
  std::string visibility;
  friend bool operator==(const BrowserDisplay&, const BrowserDisplay&) = default;
};

/// The user's answer to the left/right tone check.
struct BrowserAudio {
  std::string heard;  // "both", "one" or "none", as posted
  std::string device;
  std::string comment;
  friend bool operator==(const BrowserAudio&, const BrowserAudio&) = default;
};

void writeJson(JsonWriter& w, const Metric& m);
void writeJson(JsonWriter& w, const Finding& f);
void writeJson(JsonWriter& w, const Sample& s);
void writeJson(JsonWriter& w, const LogEntry& e);
void writeJson(JsonWriter& w, const Score& s);
void writeJson(JsonWriter& w, const Spread& s);
void writeJson(JsonWriter& w, const Stage& s);
void writeJson(JsonWriter& w, const Evidence& e);
void writeJson(JsonWriter& w, const Report& r);
void writeJson(JsonWriter& w, const RepairConsent& c);
void writeJson(JsonWriter& w, const State& s);
void writeJson(JsonWriter& w, const BrowserDisplay& d);
void writeJson(JsonWriter& w, const BrowserAudio& a);

template <class T>
void writeJson(JsonWriter& w, const std::vector<T>& items) {
  w.beginArray();
  for (const auto& item : items) writeJson(w, item);
  w.endArray();
}

template <class T>
void writeJson(JsonWriter& w, const std::optional<std::vector<T>>& items) {
  if (items) {
    writeJson(w, *items);
  } else {
    w.null();
  }
}

/// The record as JSON: compact (indent 0) or indented. Fails on a non-finite number.
template <class T>
Result<std::string> encodeJson(const T& value, int indent = 0) {
  JsonWriter w(indent);
  writeJson(w, value);
  return w.finish();
}

void decodeFields(FieldReader& r, BrowserDisplay& d);
void decodeFields(FieldReader& r, BrowserAudio& a);

}  // namespace velto
