#pragma once
// What each catalogue action is called and does, in words for the person at the PC
// who is asked to allow it (-confirm-repairs).

#include <string>

#include "core/records.h"
#include "remote/agent_job.h"

namespace velto {

struct RepairActionText {
  std::string label;        // a short name: "Flush the DNS cache"
  std::string description;  // one or two sentences on what it changes
};

/// The words for a catalogue action; for an id outside the catalogue the label is the
/// id itself and the description says that the agent will refuse it.
RepairActionText repairActionText(const std::string& id);

/// What the page shows while `job` waits for this PC's answer: its action's words and
/// whether it restarts Windows; the wait ends at `expiresAt` (UTC RFC 3339).
RepairConsent repairConsentPrompt(const AgentJob& job, const std::string& expiresAt);

}  // namespace velto
