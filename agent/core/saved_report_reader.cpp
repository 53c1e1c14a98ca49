#include "core/saved_report_reader.h"

#include <array>
#include <limits>
#include <streambuf>
#include <system_error>

#include "base/json_value.h"

namespace velto {
namespace {

constexpr std::size_t kRawPiece = 32 * 1024;

/// What the history needs of a report, read in one pass over the whole text without
/// building a document: only a handful of keys at the top matter. The pass still
/// checks that the whole text is one JSON value, so a truncated file does not count.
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

/// The compact form of a file as a stream buffer, for the parser to read as it
/// goes. Text the compactor refuses ends the stream there (the parser then fails).
class CompactStreamBuf final : public std::streambuf {
 public:
  explicit CompactStreamBuf(std::istream& in) : in_(in) {}

  std::uint64_t produced() const { return produced_; }

 protected:
  int_type underflow() override {
    while (!refused_) {
      out_.clear();
      in_.read(raw_.data(), static_cast<std::streamsize>(raw_.size()));
      const auto got = static_cast<std::size_t>(in_.gcount());
      if (got == 0) break;
      if (!compactor_.feed(std::string_view(raw_.data(), got), out_)) refused_ = true;
      if (out_.empty()) continue;
      produced_ += out_.size();
      setg(out_.data(), out_.data(), out_.data() + out_.size());
      return traits_type::to_int_type(out_.front());
    }
    return traits_type::eof();
  }

 private:
  std::istream& in_;
  JsonCompactor compactor_;
  std::array<char, kRawPiece> raw_{};
  std::string out_;
  std::uint64_t produced_ = 0;
  bool refused_ = false;
};

/// A regular file (a link is not followed) of at most kMaxSavedReportBytes.
bool plainSmallFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) return false;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return !ec && size <= kMaxSavedReportBytes;
}

/// Reads `in` from where it stands to its end; the head when it is a whole report of
/// `kind` saved under `id`, with the size of its compact form.
std::optional<SavedReportHead> checkReport(std::istream& in, std::string_view kind, std::string_view id,
                                           std::uint64_t& compactSize) {
  CompactStreamBuf compact(in);
  std::istream text(&compact);
  ReportHead head;
  if (!JsonValue::sax_parse(text, &head) || !head.isReport(kind, id)) return std::nullopt;
  compactSize = compact.produced();
  return SavedReportHead{*head.createdAt, *head.percent, *head.grade};
}

}  // namespace

bool JsonCompactor::feed(std::string_view in, std::string& out) {
  // Characters of numbers and of true, false and null: valid JSON never has white
  // space between two of them, since values are parted by , : [ ] { }.
  const auto tokenChar = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
           c == '-';
  };
  if (refused_) return false;
  out.reserve(out.size() + in.size());
  for (const char c : in) {
    if (inString_) {
      out.push_back(c);
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        inString_ = false;
        last_ = c;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      skipped_ = true;
      continue;
    }
    if (skipped_ && last_ != 0 && tokenChar(last_) && tokenChar(c)) {
      refused_ = true;
      return false;
    }
    skipped_ = false;
    if (c == '"') inString_ = true;
    out.push_back(c);
    last_ = c;
  }
  return true;
}

std::optional<SavedReportHead> readSavedReportHead(const std::filesystem::path& path, std::string_view kind,
                                                   std::string_view id) {
  if (!plainSmallFile(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::uint64_t size = 0;
  return checkReport(in, kind, id, size);
}

Result<std::unique_ptr<SavedReportReader>> SavedReportReader::open(const std::filesystem::path& path,
                                                                   std::string_view kind, std::string_view id) {
  const Error missing("no such report");
  if (!plainSmallFile(path)) return missing;
  std::unique_ptr<SavedReportReader> reader(new SavedReportReader());
  reader->file_.open(path, std::ios::binary);
  if (!reader->file_ || !checkReport(reader->file_, kind, id, reader->compactSize_)) return missing;
  reader->file_.clear();  // the check read to the end
  reader->file_.seekg(0);
  if (!reader->file_) return missing;
  return reader;
}

std::optional<std::string> SavedReportReader::next(std::size_t limit) {
  std::string out;
  raw_.resize(std::min(limit, kRawPiece));
  while (!ended_ && out.size() < limit) {
    file_.read(raw_.data(), static_cast<std::streamsize>(raw_.size()));
    const auto got = static_cast<std::size_t>(file_.gcount());
    if (got == 0 || !compactor_.feed(std::string_view(raw_.data(), got), out)) ended_ = true;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace velto
