// The wait for the person at this PC, and their answer from the page.
#include "core/repair_consent.h"

#include "core/app.h"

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
  // Reached only by a value outside the enum, so that the caller still gets a word and not a null
  // pointer.
  return "cancelled";
}

void decodeFields(FieldReader& r, ConsentAnswer& a) {
  r.read("jobId", a.jobId);
  r.read("answer", a.answer);
}

// Shows the prompt in the State, waits without the lock, then takes prompt and answer away
// together, so that nothing of this job is left for the next one.
ConsentVerdict App::askRepairConsent(const ContextPtr& ctx, const RepairConsent& prompt,
                                     std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(mu_);
    state_.repairConsent = prompt;
    consentAnswer_.reset();
    broadcastLocked();
  }

  std::optional<bool> answer;
  // The predicate takes mu_ itself and answerRepairConsent needs it to deliver, so the wait must
  // not hold the lock.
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
  // The answer is looked at before the context: one already picked up counts even if the run is
  // cancelled meanwhile.
  if (answer) return *answer ? ConsentVerdict::kAllowed : ConsentVerdict::kDeclined;
  return ctx->done() ? ConsentVerdict::kCancelled : ConsentVerdict::kTimedOut;
}

Error App::answerRepairConsent(const std::string& jobId, bool allow) {
  std::lock_guard lock(mu_);
  if (!state_.repairConsent) return Error("no repair job is waiting for an answer");
  if (state_.repairConsent->jobId != jobId) return Error("that repair job is not the one waiting for an answer");
  // The first answer stands until askRepairConsent clears it.
  if (consentAnswer_) return Error("this repair job has been answered already");
  consentAnswer_ = allow;
  return {};
}

}  // namespace velto
