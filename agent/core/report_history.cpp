#include "core/report_history.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

#include "base/json_value.h"
#include "base/random.h"
#include "base/utf8.h"
#include "core/report.h"

namespace velto {
namespace {

constexpr std::string_view kJsonSuffix = ".json";
// The first line of an index; an index without it (or of another version) is read
// as missing and made anew.
constexpr std::string_view kIndexHeading = R"({"veltoHistoryIndex":1})";

/// What the index knows of one report file as it was when read.
struct IndexRecord {
  std::uintmax_t size = 0;
  std::int64_t modified = 0;  // the file time's count
  std::optional<SavedReportHead> head;  // nullopt: the file is no whole report of the kind
};

using IndexRecords = std::map<std::string, IndexRecord>;  // by file name

/// Listings, saves and index writes of this process, one at a time: two that ran
/// together would each read the same changed reports and write the index twice.
std::mutex& indexMutex() {
  static std::mutex mu;
  return mu;
}

/// The identifier in a file name of `prefix` + id + ".json", or "" for any other name.
std::string_view idOfFileName(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() + kJsonSuffix.size()) return {};
  if (name.substr(0, prefix.size()) != prefix) return {};
  if (name.substr(name.size() - kJsonSuffix.size()) != kJsonSuffix) return {};
  const std::string_view id = name.substr(prefix.size(), name.size() - prefix.size() - kJsonSuffix.size());
  return isReportId(id) ? id : std::string_view{};
}

std::int64_t timeCount(std::filesystem::file_time_type t) {
  return static_cast<std::int64_t>(t.time_since_epoch().count());
}

std::filesystem::file_time_type timeOfCount(std::int64_t count) {
  return std::filesystem::file_time_type(std::filesystem::file_time_type::duration(count));
}

/// An index as this process last read or wrote it, with the file's size and time
/// then: while they stay the same, the listing does not parse it again.
struct KnownIndex {
  std::uintmax_t size = 0;
  std::int64_t modified = 0;
  IndexRecords records;
};

std::map<std::filesystem::path, KnownIndex>& knownIndexes() {
  static std::map<std::filesystem::path, KnownIndex> known;  // under indexMutex()
  return known;
}

/// The index file's size and time; false when it cannot be read.
bool indexStamp(const std::filesystem::path& path, std::uintmax_t& size, std::int64_t& modified) {
  std::error_code ec;
  size = std::filesystem::file_size(path, ec);
  if (ec) return false;
  modified = timeCount(std::filesystem::last_write_time(path, ec));
  return !ec;
}

/// The index's records as its file holds them; empty when it is missing, unreadable
/// or of another version (every report is then read again). A line that does not
/// read is passed over, so its file is read again.
IndexRecords parseIndex(const std::filesystem::path& path) {
  IndexRecords records;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!std::getline(in, line) || line != kIndexHeading) return records;
  while (std::getline(in, line)) {
    const Result<JsonValue> parsed = parseJsonDocument(line);
    if (parsed.error() || !parsed.value().is_object()) continue;
    const JsonValue& v = parsed.value();
    const auto file = v.find("file");
    const auto size = v.find("size");
    const auto modified = v.find("modified");
    const auto report = v.find("report");
    if (file == v.end() || !file->is_string() || size == v.end() || !size->is_number_unsigned() ||
        modified == v.end() || !modified->is_number_integer() || report == v.end() || !report->is_boolean())
      continue;
    IndexRecord r;
    r.size = size->get<std::uintmax_t>();
    r.modified = modified->get<std::int64_t>();
    if (report->get<bool>()) {
      const auto createdAt = v.find("createdAt");
      const auto percent = v.find("percent");
      const auto grade = v.find("grade");
      if (createdAt == v.end() || !createdAt->is_string() || percent == v.end() || !percent->is_number_integer() ||
          grade == v.end() || !grade->is_string())
        continue;
      r.head = SavedReportHead{createdAt->get<std::string>(), percent->get<std::int64_t>(), grade->get<std::string>()};
    }
    records.emplace(file->get<std::string>(), std::move(r));
  }
  return records;
}

/// The index's records, parsed again only when its file changed since this process
/// last saw it.
const IndexRecords& loadIndex(const std::filesystem::path& path) {
  static const IndexRecords kNone;
  std::uintmax_t size = 0;
  std::int64_t modified = 0;
  if (!indexStamp(path, size, modified)) {
    knownIndexes().erase(path);
    return kNone;
  }
  KnownIndex& known = knownIndexes()[path];
  if (known.size != size || known.modified != modified || known.records.empty()) {
    known.records = parseIndex(path);
    known.size = size;
    known.modified = modified;
  }
  return known.records;
}

/// Writes the index aside and renames it over the old one, so a reader never sees
/// half of it. A failure leaves the old index (the next listing finds it stale).
void writeIndex(const std::filesystem::path& path, const IndexRecords& records) {
  std::string text(kIndexHeading);
  text += '\n';
  for (const auto& [file, r] : records) {
    JsonWriter w;
    w.beginObject();
    w.key("file");
    w.string(file);
    w.key("size");
    w.integer(static_cast<std::int64_t>(r.size));
    w.key("modified");
    w.integer(r.modified);
    w.key("report");
    w.boolean(r.head.has_value());
    if (r.head) {
      w.key("createdAt");
      w.string(r.head->createdAt);
      w.key("percent");
      w.integer(r.head->percent);
      w.key("grade");
      w.string(r.head->grade);
    }
    w.endObject();
    Result<std::string> line = w.finish();
    if (line.error()) continue;  // text that cannot be written is read again next time
    text += line.value();
    text += '\n';
  }
  const std::optional<std::string> aside = randomHexFileName(pathToUtf8(path.filename()) + ".", ".tmp");
  if (!aside) return;
  const std::filesystem::path temp = path.parent_path() / *aside;
  std::error_code ec;
  if (writeFileBytes(temp, text)) {
    std::filesystem::remove(temp, ec);
    return;
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return;
  }
  KnownIndex& known = knownIndexes()[path];
  if (indexStamp(path, known.size, known.modified)) {
    known.records = records;
  } else {
    knownIndexes().erase(path);
  }
}

/// The report files of `kind` in `folder` as they are now, each known from `known`
/// when its size and time are the same, else read. `changed` tells whether the
/// result differs from `known`. Links and other non-regular files are passed over.
IndexRecords currentRecords(const std::filesystem::path& folder, std::string_view kind, const IndexRecords& known,
                            bool& changed) {
  IndexRecords now;
  const std::string_view prefix = reportFilePrefix(kind);
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = pathToUtf8(it->path().filename());
    const std::string_view id = idOfFileName(name, prefix);
    if (id.empty()) continue;
    std::error_code fileEc;
    if (!std::filesystem::is_regular_file(it->symlink_status(fileEc))) continue;
    IndexRecord r;
    r.size = it->file_size(fileEc);
    if (fileEc) continue;
    r.modified = timeCount(it->last_write_time(fileEc));
    if (fileEc) continue;
    const auto old = known.find(name);
    if (old != known.end() && old->second.size == r.size && old->second.modified == r.modified) {
      r.head = old->second.head;
    } else {
      r.head = readSavedReportHead(it->path(), kind, id);
      changed = true;
    }
    now.emplace(name, std::move(r));
  }
  if (now.size() != known.size()) changed = true;  // files that went away
  return now;
}

/// The reports among `records`, newest first. RFC 3339 UTC times of one shape order
/// as text; the file time orders reports begun in the same second, the identifier
/// keeps the order fixed beyond that.
std::vector<HistoryEntry> newestFirst(const IndexRecords& records, std::string_view kind) {
  const std::string_view prefix = reportFilePrefix(kind);
  std::vector<HistoryEntry> out;
  for (const auto& [file, r] : records) {
    if (!r.head) continue;
    HistoryEntry e;
    e.id = std::string(idOfFileName(file, prefix));
    e.kind = std::string(kind);
    e.createdAt = r.head->createdAt;
    e.percent = r.head->percent;
    e.grade = r.head->grade;
    e.modified = timeOfCount(r.modified);
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(), [](const HistoryEntry& a, const HistoryEntry& b) {
    if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.id < b.id;
  });
  return out;
}

/// The index brought up to date with the folder; written back when it changed.
IndexRecords refreshedIndex(const std::filesystem::path& folder, std::string_view kind) {
  const std::filesystem::path indexPath = historyIndexPath(folder, kind);
  const IndexRecords& known = loadIndex(indexPath);
  bool changed = false;
  IndexRecords now = currentRecords(folder, kind, known, changed);
  std::error_code ec;
  if (changed && std::filesystem::is_directory(folder, ec)) writeIndex(indexPath, now);
  return now;
}

}  // namespace

void writeJson(JsonWriter& w, const HistoryEntry& e) {
  w.beginObject();
  w.key("id");
  w.string(e.id);
  w.key("kind");
  w.string(e.kind);
  w.key("createdAt");
  w.string(e.createdAt);
  w.key("percent");
  w.integer(e.percent);
  w.key("grade");
  w.string(e.grade);
  w.endObject();
}

bool isReportId(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::filesystem::path historyIndexPath(const std::filesystem::path& folder, std::string_view kind) {
  return folder / (std::string(reportFilePrefix(kind)) + "index.jsonl");
}

std::vector<HistoryEntry> listReportHistory(const std::filesystem::path& folder, std::string_view kind,
                                            std::size_t limit) {
  std::lock_guard lock(indexMutex());
  std::vector<HistoryEntry> out = newestFirst(refreshedIndex(folder, kind), kind);
  if (out.size() > limit) out.resize(limit);
  return out;
}

void recordSavedReport(const std::filesystem::path& folder, std::string_view kind, std::size_t kept) {
  std::lock_guard lock(indexMutex());
  IndexRecords records = refreshedIndex(folder, kind);
  const std::vector<HistoryEntry> reports = newestFirst(records, kind);
  bool removed = false;
  for (std::size_t i = kept; i < reports.size(); ++i) {
    const std::string file = std::string(reportFilePrefix(kind)) + reports[i].id + std::string(kJsonSuffix);
    std::error_code ec;
    if (std::filesystem::remove(folder / file, ec) && !ec) {
      records.erase(file);
      removed = true;
    }
  }
  if (removed) writeIndex(historyIndexPath(folder, kind), records);
}

Result<std::unique_ptr<SavedReportReader>> openSavedReport(const std::filesystem::path& folder, std::string_view kind,
                                                           std::string_view id) {
  if (!isReportId(id)) return Error("invalid report id");
  return SavedReportReader::open(folder / (std::string(reportFilePrefix(kind)) + std::string(id) + ".json"), kind,
                                 id);
}

Result<std::string> readSavedReport(const std::filesystem::path& folder, std::string_view kind, std::string_view id) {
  Result<std::unique_ptr<SavedReportReader>> reader = openSavedReport(folder, kind, id);
  if (reader.error()) return reader.error();
  std::string text;
  while (std::optional<std::string> piece = reader.value()->next()) text += *piece;
  return text;
}

std::optional<std::string> compactJsonText(std::string_view json) {
  JsonCompactor compactor;
  std::string out;
  if (!compactor.feed(json, out)) return std::nullopt;
  return out;
}

}  // namespace velto
