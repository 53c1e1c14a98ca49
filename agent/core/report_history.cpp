#include "core/report_history.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>

#include "base/json_value.h"
#include "base/utf8.h"
#include "core/report.h"

namespace velto {
namespace {

constexpr std::string_view kJsonSuffix = ".json";

/// What the history needs of a report, read in one pass over the whole text without
/// building a document: the listing reads every saved report of the mode, and only
/// a handful of keys at the top of each matter. The pass still checks that the whole
/// text is one JSON value, so a truncated file does not count.
class ReportHead final : public nlohmann::json_sax<JsonValue> {
 public:
  bool topObject = false;
  bool version1 = false;
  bool overall = false;
  std::optional<std::string> kind, id, createdAt, grade;
  std::optional<std::int64_t> percent;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t v) override { return integer(v); }
  bool number_unsigned(number_unsigned_t v) override {
    if (v <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
      return integer(static_cast<std::int64_t>(v));
    return true;
  }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool string(string_t& s) override {
    if (depth_ == 1) {
      if (key_ == "kind") kind = s;
      if (key_ == "id") id = s;
      if (key_ == "createdAt") createdAt = s;
    } else if (inOverall() && overallKey_ == "grade") {
      grade = s;
    }
    return true;
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0) topObject = true;
    if (depth_ == 1 && key_ == "overall") {
      overall = true;
      overallOpen_ = true;
    }
    ++depth_;
    return true;
  }
  bool end_object() override {
    if (--depth_ == 1) overallOpen_ = false;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    return true;
  }
  bool end_array() override {
    if (--depth_ == 1) overallOpen_ = false;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) key_ = k;
    if (inOverall()) overallKey_ = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  /// A whole report of `wanted` kind saved under the identifier `fileId`.
  bool isReport(std::string_view wanted, std::string_view fileId) const {
    return topObject && version1 && overall && kind == wanted && id == fileId && createdAt && percent && grade;
  }

 private:
  bool inOverall() const { return depth_ == 2 && overallOpen_; }
  bool integer(std::int64_t v) {
    if (depth_ == 1 && key_ == "version") version1 = v == 1;
    if (inOverall() && overallKey_ == "percent") percent = v;
    return true;
  }

  int depth_ = 0;
  bool overallOpen_ = false;
  std::string key_;
  std::string overallKey_;
};

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxSavedReportBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file that shrank meanwhile is read as what arrived (and then fails to decode).
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

/// Checks one saved report, given in compact form; nullopt when it is not a whole
/// report of `kind` saved under `id`.
std::optional<ReportHead> readHead(const std::string& compact, std::string_view kind, std::string_view id) {
  ReportHead head;
  if (!JsonValue::sax_parse(compact, &head)) return std::nullopt;
  if (!head.isReport(kind, id)) return std::nullopt;
  return head;
}

/// The saved report file in compact form, or nullopt when it cannot be read or is not
/// JSON. Saved reports are indented; the parser reads them without the indentation.
std::optional<std::string> readCompact(const std::filesystem::path& path) {
  const std::optional<std::string> text = readSmallFile(path);
  return text ? compactJsonText(*text) : std::nullopt;
}

/// The identifier in a file name of `prefix` + id + ".json", or "" for any other name.
std::string_view idOfFileName(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() + kJsonSuffix.size()) return {};
  if (name.substr(0, prefix.size()) != prefix) return {};
  if (name.substr(name.size() - kJsonSuffix.size()) != kJsonSuffix) return {};
  const std::string_view id = name.substr(prefix.size(), name.size() - prefix.size() - kJsonSuffix.size());
  return isReportId(id) ? id : std::string_view{};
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

std::vector<HistoryEntry> listReportHistory(const std::filesystem::path& folder, std::string_view kind,
                                            std::size_t limit) {
  std::vector<HistoryEntry> out;
  const std::string_view prefix = reportFilePrefix(kind);
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = pathToUtf8(it->path().filename());
    const std::string_view id = idOfFileName(name, prefix);
    if (id.empty()) continue;
    std::error_code fileEc;
    if (!it->is_regular_file(fileEc)) continue;
    const std::optional<std::string> compact = readCompact(it->path());
    if (!compact) continue;
    const std::optional<ReportHead> head = readHead(*compact, kind, id);
    if (!head) continue;
    HistoryEntry e;
    e.id = std::string(id);
    e.kind = std::string(kind);
    e.createdAt = *head->createdAt;
    e.percent = *head->percent;
    e.grade = *head->grade;
    e.modified = it->last_write_time(fileEc);
    out.push_back(std::move(e));
  }
  // RFC 3339 UTC times of one shape order as text; the file time orders reports
  // begun in the same second, the identifier keeps the order fixed beyond that.
  std::sort(out.begin(), out.end(), [](const HistoryEntry& a, const HistoryEntry& b) {
    if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.id < b.id;
  });
  if (out.size() > limit) out.resize(limit);
  return out;
}

Result<std::string> readSavedReport(const std::filesystem::path& folder, std::string_view kind, std::string_view id) {
  if (!isReportId(id)) return Error("invalid report id");
  const std::filesystem::path path = folder / (std::string(reportFilePrefix(kind)) + std::string(id) + ".json");
  std::optional<std::string> compact = readCompact(path);
  if (!compact || !readHead(*compact, kind, id)) return Error("no such report");
  return std::move(*compact);
}

std::optional<std::string> compactJsonText(std::string_view json) {
  // Characters of numbers and of true, false and null: valid JSON never has white
  // space between two of them, since values are parted by , : [ ] { }.
  const auto tokenChar = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
           c == '-';
  };
  std::string out;
  out.reserve(json.size());
  bool inString = false;
  bool escaped = false;
  bool skipped = false;  // white space left out since the last character kept
  for (const char c : json) {
    if (inString) {
      out.push_back(c);
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      skipped = true;
      continue;
    }
    if (skipped && !out.empty() && tokenChar(out.back()) && tokenChar(c)) return std::nullopt;
    skipped = false;
    if (c == '"') inString = true;
    out.push_back(c);
  }
  return out;
}

}  // namespace velto
