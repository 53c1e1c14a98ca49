#pragma once
// The reports the stand-in received, one file each in its data folder:
// "<id>.json" holds the bytes as posted, "<id>.meta.json" the id, the kind, the
// access key and the time of arrival. Ids are 16 lower-case hex digits made from
// strong random bytes, so a path built from one can only name a file of the folder.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace velto::devsite {

struct StoredReport {
  std::string id;
  std::string kind;       // "diagnostics" or "benchmark"
  std::string accessKey;  // 32 hex digits
  std::string receivedAt;
  std::string json;  // the report as posted
};

class ReportStore {
 public:
  /// Uses (and creates when missing) the folder `dir`.
  explicit ReportStore(std::filesystem::path dir);

  /// Creates the folder if needed; an error names the folder and the reason.
  Error prepare() const;

  /// Stores a report under a new id and access key.
  Result<StoredReport> save(const std::string& kind, const std::string& json);

  /// The stored report with this id, or nullopt when there is none (or the text
  /// is not an id at all).
  std::optional<StoredReport> load(const std::string& id) const;

  /// The reports saved by this store, oldest first, without their JSON.
  std::vector<StoredReport> received() const;

  const std::filesystem::path& dir() const { return dir_; }

  /// Whether `text` has the shape of an id.
  static bool validId(const std::string& text);

 private:
  std::filesystem::path dir_;
  mutable std::mutex mu_;
  std::vector<StoredReport> received_;
};

/// A UTF-8 path text as a path, whatever the platform's native path encoding.
std::filesystem::path pathFromUtf8(const std::string& text);

}  // namespace velto::devsite
