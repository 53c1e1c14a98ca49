#pragma once
// Local consent for repairs (-confirm-repairs): each verified job waits for the
// person at this PC, who allows or declines it on the scan page. Declined, or left
// unanswered for the consent limit (10 minutes), the job runs nothing and the site
// gets a "failed" result.

#include <string>

#include "base/json_decode.h"

namespace velto {

/// How the wait for an answer ended.
enum class ConsentVerdict {
  kAllowed,
  kDeclined,
  kTimedOut,   // nobody answered within the limit
  kCancelled,  // the repair loop ended first (a new run, a stop, shutdown)
};

/// The error text posted for a job declined at this PC or left unanswered.
inline constexpr const char* kDeclinedAtThisPC = "Declined at this PC.";
/// The error text of a job whose wait the agent itself ended (its result can no
/// longer reach the site then, but the journal keeps it).
inline constexpr const char* kConsentCancelled = "Not run: the agent stopped before this PC answered.";

/// The journal's word for a verdict: "allowed", "declined", "timed out", "cancelled".
const char* consentWord(ConsentVerdict verdict);

/// The body of POST /api/repairs/consent: {"jobId": text, "answer": "allow"|"decline"}.
struct ConsentAnswer {
  std::string jobId;
  std::string answer;
};
void decodeFields(FieldReader& r, ConsentAnswer& a);

}  // namespace velto
