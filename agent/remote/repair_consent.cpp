// The wait for the person at this PC, and their answer from the page.
#include "remote/repair_consent.h"

#include "core/app.h"
#include "core/clock.h"
#include "remote/agent_job.h"
#include "remote/repair_action_texts.h"
#include "remote/repair_actions.h"

namespace velto {

const char* consentWord(ConsentVerdict verdict) {
  switch (verdict) {
    case ConsentVerdict::kAllowed:
      return "allowed";
    case ConsentVerdict::kDeclined:
      return "declined";
    case ConsentVerdict::kTimedOut:
      return "timed out";
    case ConsentVerdict::kCancelled:
      return "cancelled";
  }
  return "cancelled";
}

void decodeFields(FieldReader& r, ConsentAnswer& a) {
  r.read("jobId", a.jobId);
  r.read("answer", a.answer);
}

ConsentVerdict App::askRepairConsent(const ContextPtr& ctx, const AgentJob& job, std::chrono::milliseconds limit) {
  const RepairActionText text = repairActionText(job.actionId);
  RepairConsent prompt;
  prompt.jobId = job.id;
  prompt.actionId = job.actionId;
  prompt.label = text.label;
  prompt.description = text.description;
  prompt.restart = repairActionSpec(job.actionId).restart;
  prompt.expiresAt = formatUtc(std::chrono::system_clock::now() + limit);
  {
    std::lock_guard lock(mu_);
    state_.repairConsent = prompt;
    consentAnswer_.reset();
    broadcastLocked();
  }

  std::optional<bool> answer;
  waitFor(ctx, limit, [&] {
    std::lock_guard lock(mu_);
    answer = consentAnswer_;
    return answer.has_value();
  });

  {
    std::lock_guard lock(mu_);
    state_.repairConsent.reset();
    consentAnswer_.reset();
    broadcastLocked();
  }
  if (answer) return *answer ? ConsentVerdict::kAllowed : ConsentVerdict::kDeclined;
  return ctx->done() ? ConsentVerdict::kCancelled : ConsentVerdict::kTimedOut;
}

Error App::answerRepairConsent(const std::string& jobId, bool allow) {
  std::lock_guard lock(mu_);
  if (!state_.repairConsent) return Error("no repair job is waiting for an answer");
  if (state_.repairConsent->jobId != jobId) return Error("that repair job is not the one waiting for an answer");
  if (consentAnswer_) return Error("this repair job has been answered already");
  consentAnswer_ = allow;
  return {};
}

}  // namespace velto
