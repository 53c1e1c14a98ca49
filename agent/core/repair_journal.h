#pragma once
// The local record of repair jobs: every job the repair site hands out, refused,
// declined or run, as one JSON line in "repairs.jsonl" beside the saved reports. A
// job that runs gets a "started" line before its script starts and a "completed"
// line after it ends, so an agent that dies in the middle of a repair still leaves
// the mark of it. The file is bounded: a line that would take it past the size limit
// first moves it to "repairs.jsonl.1" (replacing the one before), so at most two
// files exist. Each line is written with one append and flushed. Nothing secret is
// written: no session token and no access key, only the report id.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json_value.h"
#include "core/settings.h"

namespace velto {

/// The size at which the journal moves to its ".1" file (1 MiB).
inline constexpr std::uintmax_t kRepairJournalMaxBytes = 1 << 20;
/// How many characters of an output or error text a line keeps.
inline constexpr std::size_t kRepairJournalTextChars = 200;
/// How many entries "/api/repairs" returns.
inline constexpr std::size_t kRepairJournalListed = 100;

/// One line of the journal, written in this order.
struct RepairJournalEntry {
  std::string at;          // when the line was written, RFC 3339 UTC
  std::string event;       // "refused", "declined", "started" or "completed"
  std::string receivedAt;  // when the job arrived, RFC 3339 UTC
  std::string reportId;
  std::string jobId;
  std::string actionId;
  JsonValue params;        // the job's params as signed; null when it had none
  std::string signature;   // "verified" or "refused"
  std::string consent;     // "not asked", "allowed", "declined", "timed out" or "cancelled"
  std::string status;      // "running" on a started line, else the status posted to the site
  std::int64_t exitCode = 0;
  std::int64_t durationMs = 0;  // how long the script ran; 0 when nothing ran
  bool rebootRequired = false;
  std::string error;         // the posted error text, its first 200 characters
  std::string outputSha256;  // of the whole posted output; "" on a started line
  std::string outputStart;   // the posted output, its first 200 characters
  std::string label = {};    // what the action is called, for the page's list
  bool needsAdmin = false;   // the action runs only on an elevated agent
};

/// The entry as one line of compact JSON, without the line feed.
Result<std::string> repairJournalLine(const RepairJournalEntry& entry);

/// The journal file beside the saved reports (reportFolder).
std::filesystem::path repairJournalPath(const Settings& settings);

/// The journal at `file`; "<file>.1" is its previous part. Appends and reads of every
/// journal in the process are serialised, so a reader never sees a half-moved file.
class RepairJournal {
 public:
  explicit RepairJournal(std::filesystem::path file, std::uintmax_t maxBytes = kRepairJournalMaxBytes);

  /// Appends the entry as one line (creating the folder when needed), after moving a
  /// file that the line would take past the size limit to "<file>.1". The error
  /// names the step and the path.
  Error append(const RepairJournalEntry& entry);

  /// The newest `count` entries, newest first, from the file and its previous part.
  /// A line that is not a JSON object (one cut short by a crash) is passed over. No
  /// journal yet is an empty list, not an error.
  Result<std::vector<JsonValue>> newest(std::size_t count = kRepairJournalListed) const;

  const std::filesystem::path& file() const { return file_; }
  std::filesystem::path previousFile() const;

 private:
  std::filesystem::path file_;
  std::uintmax_t maxBytes_;
};

}  // namespace velto
