#pragma once
// The local record of repair jobs: every job the repair site hands out, refused,
// declined or run, as one JSON line in "repairs.jsonl" beside the saved reports. A
// job that runs gets a "started" line before its script starts and a "completed"
// line after it ends, so an agent that dies in the middle of a repair still leaves
// the mark of it; a result the site could not be told of gets a "not reported" line,
// and a "reported" one once it has been posted after all.
//
// Refused jobs need no key to send, so they go to a file of their own,
// "repairs-refused.jsonl", and can never push a repair out of the record; their
// params are kept only up to a small size (beyond it, their length and SHA-256), and
// a burst of them is counted on one line a minute (RefusalTally). Each file is
// bounded: a line that would take it past its size limit first moves it to
// "<file>.1" (replacing the one before), so at most four files exist. Each line is
// written with one append, on a line of its own, and flushed. Nothing secret is
// written: no session token and no access key, only the report id.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json_value.h"
#include "core/settings.h"

namespace velto {

/// The size at which the journal moves to its ".1" file (1 MiB).
inline constexpr std::uintmax_t kRepairJournalMaxBytes = 1 << 20;
/// The same for the file of refused jobs (256 KiB).
inline constexpr std::uintmax_t kRefusalJournalMaxBytes = 256 << 10;
/// How many characters of an output or error text a line keeps (and of a refused
/// job's id and action id).
inline constexpr std::size_t kRepairJournalTextChars = 200;
/// The longest canonical text of a refused job's params that its line keeps whole.
inline constexpr std::size_t kRefusedParamsBytes = 256;
/// How many entries "/api/repairs" returns.
inline constexpr std::size_t kRepairJournalListed = 100;

/// One line of the journal, written in this order.
struct RepairJournalEntry {
  std::string at;          // when the line was written, RFC 3339 UTC
  std::string event;       // "refused", "declined", "started", "completed", "not reported" or "reported"
  std::string receivedAt;  // when the job arrived, RFC 3339 UTC
  std::string siteReportId;  // the site's id of the report, "reportId" in the journal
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
  // Written only when set:
  std::optional<std::int64_t> paramsBytes;  // refused params too long to keep: their canonical text's length,
  std::string paramsSha256;                 // and its SHA-256 (params is then null)
  std::optional<std::int64_t> count;        // a refused line: how many refused jobs it stands for
};

/// The entry as one line of compact JSON, without the line feed.
Result<std::string> repairJournalLine(const RepairJournalEntry& entry);

/// The entry as the file of refused jobs keeps it: params whose canonical text is
/// longer than kRefusedParamsBytes become null with paramsBytes and paramsSha256 set,
/// and the job id and action id are cut at kRepairJournalTextChars characters.
RepairJournalEntry shortenedRefusal(RepairJournalEntry entry);

/// Refused jobs folded so that a burst of them takes one line a minute: the first
/// refusal is written at once (count 1); those that follow within `window` of the
/// last refused line are held back and counted, and come out as one line (the latest
/// of them, its count the number held) with the next refusal after the window, or
/// through flush() before any other line and when the repair channel ends.
class RefusalTally {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RefusalTally(Clock::duration window = std::chrono::minutes(1)) : window_(window) {}

  /// A refused job's entry, arriving at `now`: the line due now, if any.
  std::optional<RepairJournalEntry> add(RepairJournalEntry entry, Clock::time_point now);
  /// The refusals held back, as one line; none when nothing is held.
  std::optional<RepairJournalEntry> flush();

 private:
  Clock::duration window_;
  std::optional<Clock::time_point> lastLine_;
  std::optional<RepairJournalEntry> held_;
  std::int64_t heldCount_ = 0;
};

/// The journal file beside the saved reports (reportFolder).
std::filesystem::path repairJournalPath(const Settings& settings);

/// The journal at `file` ("repairs.jsonl"); "<file>.1" is its previous part, and
/// refused jobs go to "<stem>-refused<extension>" beside it with a part of its own.
/// Appends and reads of every journal in the process are serialised, so a reader
/// never sees a half-moved file.
class RepairJournal {
 public:
  explicit RepairJournal(std::filesystem::path file, std::uintmax_t maxBytes = kRepairJournalMaxBytes,
                         std::uintmax_t refusalMaxBytes = kRefusalJournalMaxBytes);

  /// Appends the entry as one line (creating the folder when needed) to the file of
  /// its kind, a refusal shortened (shortenedRefusal), after moving a file that the
  /// line would take past its size limit to "<file>.1". A file that does not end in
  /// a line feed (a write cut short) gets one first. The error names the step and
  /// the path.
  Error append(const RepairJournalEntry& entry);

  /// The newest `count` entries of both files and their previous parts, newest
  /// first by "at" (the repairs' own order kept among equal times). A line that is
  /// not a JSON object (one cut short, or nested past kMaxJsonDepth) is passed over.
  /// No journal yet is an empty list, not an error.
  Result<std::vector<JsonValue>> newest(std::size_t count = kRepairJournalListed) const;

  const std::filesystem::path& file() const { return file_; }
  std::filesystem::path previousFile() const;
  /// The file of refused jobs.
  const std::filesystem::path& refusalFile() const { return refusalFile_; }

 private:
  std::filesystem::path file_;
  std::filesystem::path refusalFile_;
  std::uintmax_t maxBytes_;
  std::uintmax_t refusalMaxBytes_;
};

}  // namespace velto
