#pragma once
// Reading one saved report file back without holding it: a pass that checks it is a
// whole report of the asked kind and identifier and reads its few listed figures,
// and, for the download, its compact form piece by piece. Saved reports are
// indented; both passes read them with the white space between tokens taken out, as
// the download sends them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velto {

/// Saved report files above this size are not read (a report is some tens of kB).
inline constexpr std::uintmax_t kMaxSavedReportBytes = 16u << 20;

/// Takes the white space between JSON tokens out of text given in pieces, strings
/// kept as they are. Refuses (for good) white space that parts two characters of
/// numbers or literals ("1 2", "tr ue"), which valid JSON never holds, so taking
/// white space out never makes invalid text valid.
class JsonCompactor {
 public:
  /// Appends the compact form of `in` to `out`; false once the text was refused.
  bool feed(std::string_view in, std::string& out);

 private:
  bool inString_ = false;
  bool escaped_ = false;
  bool skipped_ = false;  // white space left out since the last character kept
  bool refused_ = false;
  char last_ = 0;  // the last character kept outside white space
};

/// What the history lists of a saved report.
struct SavedReportHead {
  std::string createdAt;
  std::int64_t percent = 0;  // overall percent
  std::string grade;         // overall grade
};

/// The head of the saved report at `path` when it is a whole report of `kind`
/// saved under `id` (a regular file, not a link, at most kMaxSavedReportBytes);
/// nullopt for anything else.
std::optional<SavedReportHead> readSavedReportHead(const std::filesystem::path& path, std::string_view kind,
                                                   std::string_view id);

/// One saved report opened for its download: checked as readSavedReportHead checks
/// it, then read again from the start in compact pieces. The file stays open, so the
/// pieces come from the file that was checked.
class SavedReportReader {
 public:
  /// Error "no such report" for anything readSavedReportHead refuses.
  static Result<std::unique_ptr<SavedReportReader>> open(const std::filesystem::path& path, std::string_view kind,
                                                         std::string_view id);

  /// Bytes of the compact form, as the check counted them.
  std::uint64_t compactSize() const { return compactSize_; }

  /// The next piece of the compact form (at most about `limit` bytes), or nullopt at
  /// its end or when the file can no longer be read.
  std::optional<std::string> next(std::size_t limit = 64 * 1024);

 private:
  SavedReportReader() = default;

  std::ifstream file_;
  JsonCompactor compactor_;
  std::uint64_t compactSize_ = 0;
  std::string raw_;
  bool ended_ = false;
};

}  // namespace velto
