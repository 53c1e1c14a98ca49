#include "core/repair_journal.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <system_error>

#include "base/json_writer.h"
#include "base/sha256.h"
#include "base/stable_json.h"
#include "base/utf8.h"
#include "core/report.h"

namespace velto {
namespace {

// One lock for every journal of the process: the repair loop appends while the page
// reads, and a move to ".1" must not happen under a reader.
std::mutex journalMu;

// A code of 0 means the library left no cause in errno, so the fallback text is used.
std::string systemText(int code, const char* fallback) {
  return code ? std::generic_category().message(code) : fallback;
}

// The lines of a file, oldest first; a missing file has none.
Result<std::vector<std::string>> readLines(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) return std::vector<std::string>{};
  if (!std::filesystem::is_regular_file(status)) return Error("read " + pathToUtf8(path) + ": not a file");
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("open " + pathToUtf8(path) + ": " + systemText(errno, "cannot open file"));
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
  }
  if (in.bad()) return Error("read " + pathToUtf8(path) + ": " + systemText(errno, "read failed"));
  return lines;
}

std::filesystem::path withSuffix(std::filesystem::path path, const char* suffix) {
  path += suffix;
  return path;
}

// Whether a file of `size` bytes ends in a line feed; an empty file counts as one,
// and one that cannot be read as none (a spare line feed only makes an empty line).
bool endsWithLineFeed(const std::filesystem::path& path, std::uintmax_t size) {
  if (size == 0) return true;
  std::ifstream in(path, std::ios::binary);
  char last = 0;
  return in.seekg(-1, std::ios::end) && in.get(last) && last == '\n';
}

// Appends `line` (ending in a line feed) to `file`, moving the file to "<file>.1"
// first when the line would take it past `maxBytes`. The caller holds journalMu.
Error appendLine(const std::filesystem::path& file, std::string line, std::uintmax_t maxBytes) {
  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);  // shows in the open below
  std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) size = 0;
  // After a write cut short the file ends in half a line: the next one starts on a
  // line of its own, so only the broken line is lost.
  bool breakFirst = !endsWithLineFeed(file, size);
  if (size > 0 && size + breakFirst + line.size() > maxBytes) {
    const std::filesystem::path previous = withSuffix(file, ".1");
    // Removed first: a rename onto an existing file fails on Windows.
    std::filesystem::remove(previous, ec);
    std::filesystem::rename(file, previous, ec);
    if (ec) return Error("move " + pathToUtf8(file) + " to " + pathToUtf8(previous) + ": " + ec.message());
    breakFirst = false;
  }
  if (breakFirst) line.insert(line.begin(), '\n');

  errno = 0;
  std::ofstream out;
  // Unbuffered, so the whole line goes to the file in one write.
  out.rdbuf()->pubsetbuf(nullptr, 0);
  out.open(file, std::ios::binary | std::ios::app);
  if (!out) return Error("open " + pathToUtf8(file) + ": " + systemText(errno, "cannot open file"));
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.flush();
  if (!out) return Error("write " + pathToUtf8(file) + ": " + systemText(errno, "write failed"));
  return {};
}

// The newest `count` entries of `file` and its ".1" part, newest first.
Result<std::vector<JsonValue>> newestOf(const std::filesystem::path& file, std::size_t count) {
  std::vector<JsonValue> out;
  for (const std::filesystem::path& path : {file, withSuffix(file, ".1")}) {
    if (out.size() >= count) break;
    Result<std::vector<std::string>> lines = readLines(path);
    if (lines.error()) return lines.error();
    for (auto it = lines.value().rbegin(); it != lines.value().rend() && out.size() < count; ++it) {
      Result<JsonValue> parsed = parseJsonDocument(*it);
      if (parsed.error() || !parsed.value().is_object()) continue;
      out.push_back(std::move(parsed.value()));
    }
  }
  return out;
}

std::string atOf(const JsonValue& entry) {
  const auto at = entry.find("at");
  return at != entry.end() && at->is_string() ? at->get<std::string>() : std::string();
}

}  // namespace

Result<std::string> repairJournalLine(const RepairJournalEntry& e) {
  JsonWriter w;
  w.beginObject();
  const auto text = [&](const char* key, const std::string& value) {
    w.key(key);
    w.string(value);
  };
  text("at", e.at);
  text("event", e.event);
  text("receivedAt", e.receivedAt);
  text("reportId", e.siteReportId);
  text("jobId", e.jobId);
  text("actionId", e.actionId);
  w.key("params");
  writeJsonValue(w, e.params);
  text("signature", e.signature);
  text("consent", e.consent);
  text("status", e.status);
  w.key("exitCode");
  w.integer(e.exitCode);
  w.key("durationMs");
  w.integer(e.durationMs);
  w.key("rebootRequired");
  w.boolean(e.rebootRequired);
  text("error", std::string(utf8Prefix(e.error, kRepairJournalTextChars)));
  text("outputSha256", e.outputSha256);
  text("outputStart", std::string(utf8Prefix(e.outputStart, kRepairJournalTextChars)));
  text("label", e.label);
  w.key("needsAdmin");
  w.boolean(e.needsAdmin);
  if (e.paramsBytes) {
    w.key("paramsBytes");
    w.integer(*e.paramsBytes);
    text("paramsSha256", e.paramsSha256);
  }
  if (e.count) {
    w.key("count");
    w.integer(*e.count);
  }
  w.endObject();
  return w.finish();
}

RepairJournalEntry shortenedRefusal(RepairJournalEntry entry) {
  if (!entry.params.is_null()) {
    // The text the site would have signed: what the digest stands for.
    const std::string text = stableJSON(entry.params);
    if (text.size() > kRefusedParamsBytes) {
      entry.paramsBytes = static_cast<std::int64_t>(text.size());
      entry.paramsSha256 = sha256Hex(text);
      entry.params = JsonValue();
    }
  }
  entry.jobId = std::string(utf8Prefix(entry.jobId, kRepairJournalTextChars));
  entry.actionId = std::string(utf8Prefix(entry.actionId, kRepairJournalTextChars));
  return entry;
}

std::optional<RepairJournalEntry> RefusalTally::add(RepairJournalEntry entry, Clock::time_point now) {
  if (lastLine_ && now - *lastLine_ < window_) {
    held_ = std::move(entry);
    ++heldCount_;
    return std::nullopt;
  }
  // The minute is over: this one and those held since make the next line.
  entry.count = heldCount_ + 1;
  held_.reset();
  heldCount_ = 0;
  lastLine_ = now;
  return entry;
}

std::optional<RepairJournalEntry> RefusalTally::flush() {
  if (!held_) return std::nullopt;
  RepairJournalEntry line = std::move(*held_);
  line.count = heldCount_;
  held_.reset();
  heldCount_ = 0;
  return line;
}

std::filesystem::path repairJournalPath(const Settings& settings) { return reportFolder(settings) / "repairs.jsonl"; }

RepairJournal::RepairJournal(std::filesystem::path file, std::uintmax_t maxBytes, std::uintmax_t refusalMaxBytes)
    : file_(std::move(file)), maxBytes_(maxBytes), refusalMaxBytes_(refusalMaxBytes) {
  std::filesystem::path name = file_.stem();
  name += "-refused";
  name += file_.extension();
  refusalFile_ = file_;
  refusalFile_.replace_filename(name);
}

std::filesystem::path RepairJournal::previousFile() const { return withSuffix(file_, ".1"); }

Error RepairJournal::append(const RepairJournalEntry& entry) {
  const bool refused = entry.event == "refused";
  Result<std::string> line = repairJournalLine(refused ? shortenedRefusal(entry) : entry);
  if (line.error()) return line.error().wrap("repair journal line");
  line.value() += '\n';
  std::lock_guard lock(journalMu);
  return refused ? appendLine(refusalFile_, std::move(line.value()), refusalMaxBytes_)
                 : appendLine(file_, std::move(line.value()), maxBytes_);
}

Result<std::vector<JsonValue>> RepairJournal::newest(std::size_t count) const {
  std::lock_guard lock(journalMu);
  Result<std::vector<JsonValue>> repairs = newestOf(file_, count);
  if (repairs.error()) return repairs;
  Result<std::vector<JsonValue>> refusals = newestOf(refusalFile_, count);
  if (refusals.error()) return refusals;
  // Both newest first: merged by time, a repair before a refusal of the same second.
  std::vector<JsonValue> out;
  auto a = repairs.value().begin(), b = refusals.value().begin();
  while (out.size() < count && (a != repairs.value().end() || b != refusals.value().end())) {
    if (b == refusals.value().end() || (a != repairs.value().end() && atOf(*a) >= atOf(*b))) {
      out.push_back(std::move(*a++));
    } else {
      out.push_back(std::move(*b++));
    }
  }
  return out;
}

}  // namespace velto
