#pragma once
// The repair side of the site stand-in: sessions opened for received diagnostics
// reports, the signed jobs queued for each, and the pulses and results the agent
// sends back. Sessions are opened and jobs queued through the admin routes; the
// agent's calls only read and record. Safe to use from several threads.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json_value.h"
#include "remote/agent_job.h"

namespace velto::devsite {

/// What the admin asks to queue. Empty id and nonce are made up by the desk.
struct JobOrder {
  std::string actionId;
  JsonValue params;  // an object, or null for none
  std::string id;
  std::string nonce;
  /// Change the nonce after signing, so the signature no longer verifies.
  bool tamper = false;
};

class RepairDesk {
 public:
  /// Signs jobs with the Ed25519 seed given as base64url text.
  explicit RepairDesk(std::string signingSeed);

  /// Opens a session for a report (or reopens it with a new token). The token is
  /// `token` when given, which may be "" to stand for a site that answers with an
  /// empty token, else 32 random hex digits.
  Result<std::string> open(const std::string& reportId, const std::optional<std::string>& token);
  /// Closes a report's session: its token is refused from then on. False when the
  /// report has no session.
  bool close(const std::string& reportId);
  /// The token of the report's open session, or nullopt.
  std::optional<std::string> tokenFor(const std::string& reportId) const;
  /// The report whose open session has this token; "" and unknown tokens give nullopt.
  std::optional<std::string> reportForToken(const std::string& token) const;
  /// The report id of the session opened last, or "" when there is none.
  std::string newestSession() const;

  /// Signs a job and queues it for the report's session (open or closed).
  Result<AgentJob> queue(const std::string& reportId, JobOrder order);
  /// The next queued job of a report, moved to the handed-out list.
  std::optional<AgentJob> takeJob(const std::string& reportId);
  void addPulse(const std::string& reportId, const JsonValue& body);
  void addResult(const std::string& reportId, const JsonValue& body);

  /// One session as the admin routes show it: reportId, token, open, queued,
  /// handedOut, pulses, results.
  JsonValue describe(const std::string& reportId) const;
  /// Every session, opened first to last.
  JsonValue describeAll() const;
  /// The results of a report as posted, each with "receivedAt" added.
  JsonValue results(const std::string& reportId) const;
  /// The pulses of a report: {"admin": ..., "receivedAt": ...}.
  JsonValue pulses(const std::string& reportId) const;
  /// The jobs of a report: {"queued": [...], "handedOut": [...]}.
  JsonValue jobs(const std::string& reportId) const;
  bool has(const std::string& reportId) const;

 private:
  struct Session {
    std::string reportId;
    std::string token;
    bool open = true;
    std::deque<AgentJob> queued;
    std::vector<AgentJob> handedOut;
    std::vector<JsonValue> pulses;
    std::vector<JsonValue> results;
  };
  Session* findLocked(const std::string& reportId);
  const Session* findLocked(const std::string& reportId) const;
  JsonValue describeLocked(const Session& s) const;

  const std::string seed_;
  mutable std::mutex mu_;
  std::vector<Session> sessions_;  // in the order first opened
  std::string newest_;
  std::size_t nextJob_ = 1;
};

/// A job as the agent receives it (params left out when there are none).
JsonValue jobJson(const AgentJob& job);

}  // namespace velto::devsite
