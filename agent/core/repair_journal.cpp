#include "core/repair_journal.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <system_error>

#include "base/json_writer.h"
#include "base/utf8.h"
#include "core/report.h"

namespace velto {
namespace {

// One lock for every journal of the process: the repair loop appends while the page
// reads, and a move to ".1" must not happen under a reader.
std::mutex journalMu;

std::string systemText(int code, const char* fallback) {
  return code ? std::generic_category().message(code) : fallback;
}

// The lines of a file, oldest first; a missing file has none.
Result<std::vector<std::string>> readLines(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) return {{}, {}};
  if (!std::filesystem::is_regular_file(status)) return {{}, Error("read " + pathToUtf8(path) + ": not a file")};
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return {{}, Error("open " + pathToUtf8(path) + ": " + systemText(errno, "cannot open file"))};
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
  }
  if (in.bad()) return {{}, Error("read " + pathToUtf8(path) + ": " + systemText(errno, "read failed"))};
  return {std::move(lines), {}};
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
  text("reportId", e.reportId);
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
  w.endObject();
  return w.finish();
}

std::filesystem::path repairJournalPath(const Settings& settings) { return reportFolder(settings) / "repairs.jsonl"; }

RepairJournal::RepairJournal(std::filesystem::path file, std::uintmax_t maxBytes)
    : file_(std::move(file)), maxBytes_(maxBytes) {}

std::filesystem::path RepairJournal::previousFile() const {
  std::filesystem::path previous = file_;
  previous += ".1";
  return previous;
}

Error RepairJournal::append(const RepairJournalEntry& entry) {
  Result<std::string> line = repairJournalLine(entry);
  if (line.error) return line.error.wrap("repair journal line");
  line.value += '\n';

  std::lock_guard lock(journalMu);
  std::error_code ec;
  if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), ec);  // shows in the open below
  const std::uintmax_t size = std::filesystem::file_size(file_, ec);
  if (!ec && size > 0 && size + line.value.size() > maxBytes_) {
    // Removed first: a rename onto an existing file fails on Windows.
    std::filesystem::remove(previousFile(), ec);
    std::filesystem::rename(file_, previousFile(), ec);
    if (ec) return Error("move " + pathToUtf8(file_) + " to " + pathToUtf8(previousFile()) + ": " + ec.message());
  }

  errno = 0;
  std::ofstream out;
  // Unbuffered, so the whole line goes to the file in one write.
  out.rdbuf()->pubsetbuf(nullptr, 0);
  out.open(file_, std::ios::binary | std::ios::app);
  if (!out) return Error("open " + pathToUtf8(file_) + ": " + systemText(errno, "cannot open file"));
  out.write(line.value.data(), static_cast<std::streamsize>(line.value.size()));
  out.flush();
  if (!out) return Error("write " + pathToUtf8(file_) + ": " + systemText(errno, "write failed"));
  return {};
}

Result<std::vector<JsonValue>> RepairJournal::newest(std::size_t count) const {
  std::lock_guard lock(journalMu);
  std::vector<JsonValue> out;
  for (const std::filesystem::path& path : {file_, previousFile()}) {
    if (out.size() >= count) break;
    Result<std::vector<std::string>> lines = readLines(path);
    if (lines.error) return {{}, lines.error};
    for (auto it = lines.value.rbegin(); it != lines.value.rend() && out.size() < count; ++it) {
      Result<JsonValue> parsed = parseJsonDocument(*it);
      if (parsed.error || !parsed.value.is_object()) continue;
      out.push_back(std::move(parsed.value));
    }
  }
  return {std::move(out), {}};
}

}  // namespace velto
