#include "devsite/repair_desk.h"

#include "base/random.h"
#include "common/job_signer.h"
#include "platform/clock.h"

namespace velto::devsite {
namespace {

std::optional<std::string> randomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (!strongRandomBytes(raw.data(), raw.size())) return std::nullopt;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

JsonValue listOf(const std::vector<JsonValue>& items) {
  JsonValue list = JsonValue::array();
  for (const JsonValue& v : items) list.push_back(v);
  return list;
}

}  // namespace

JsonValue jobJson(const AgentJob& job) {
  JsonValue j = jsonObject();
  j["id"] = job.id;
  j["actionId"] = job.actionId;
  if (job.params.is_object()) j["params"] = job.params;
  j["nonce"] = job.nonce;
  j["signature"] = job.signature;
  return j;
}

RepairDesk::RepairDesk(std::string signingSeed) : seed_(std::move(signingSeed)) {}

RepairDesk::Session* RepairDesk::findLocked(const std::string& reportId) {
  for (Session& s : sessions_) {
    if (s.reportId == reportId) return &s;
  }
  return nullptr;
}

const RepairDesk::Session* RepairDesk::findLocked(const std::string& reportId) const {
  for (const Session& s : sessions_) {
    if (s.reportId == reportId) return &s;
  }
  return nullptr;
}

Result<std::string> RepairDesk::open(const std::string& reportId, const std::optional<std::string>& token) {
  std::string chosen;
  if (token) {
    chosen = *token;
  } else if (auto made = randomHex(16)) {
    chosen = *made;
  } else {
    return Error("no strong random source");
  }
  std::lock_guard lock(mu_);
  Session* s = findLocked(reportId);
  if (!s) {
    s = &sessions_.emplace_back();
    s->reportId = reportId;
  }
  s->token = chosen;
  s->open = true;
  newest_ = reportId;
  return chosen;
}

bool RepairDesk::close(const std::string& reportId) {
  std::lock_guard lock(mu_);
  Session* s = findLocked(reportId);
  if (!s) return false;
  s->open = false;
  return true;
}

std::optional<std::string> RepairDesk::tokenFor(const std::string& reportId) const {
  std::lock_guard lock(mu_);
  const Session* s = findLocked(reportId);
  if (!s || !s->open) return std::nullopt;
  return s->token;
}

std::optional<std::string> RepairDesk::reportForToken(const std::string& token) const {
  if (token.empty()) return std::nullopt;
  std::lock_guard lock(mu_);
  for (const Session& s : sessions_) {
    if (s.open && s.token == token) return s.reportId;
  }
  return std::nullopt;
}

std::string RepairDesk::newestSession() const {
  std::lock_guard lock(mu_);
  return newest_;
}

bool RepairDesk::has(const std::string& reportId) const {
  std::lock_guard lock(mu_);
  return findLocked(reportId) != nullptr;
}

Result<AgentJob> RepairDesk::queue(const std::string& reportId, JobOrder order) {
  AgentJob job;
  job.actionId = std::move(order.actionId);
  job.params = order.params.is_object() ? std::move(order.params) : JsonValue();
  job.nonce = std::move(order.nonce);
  if (job.nonce.empty()) {
    auto made = randomHex(8);
    if (!made) return Error("no strong random source");
    job.nonce = *made;
  }
  std::lock_guard lock(mu_);
  Session* s = findLocked(reportId);
  if (!s) return Error("no session for report " + reportId);
  job.id = order.id.empty() ? "job-" + std::to_string(nextJob_++) : std::move(order.id);
  if (!devtools::signJob(job, seed_)) return Error("the signing key cannot sign");
  if (order.tamper) job.nonce += "-tampered";
  s->queued.push_back(job);
  return job;
}

std::optional<AgentJob> RepairDesk::takeJob(const std::string& reportId) {
  std::lock_guard lock(mu_);
  Session* s = findLocked(reportId);
  if (!s || s->queued.empty()) return std::nullopt;
  AgentJob job = std::move(s->queued.front());
  s->queued.pop_front();
  s->handedOut.push_back(job);
  return job;
}

void RepairDesk::addPulse(const std::string& reportId, const JsonValue& body) {
  JsonValue pulse = jsonObject();
  const auto admin = body.is_object() ? body.find("admin") : body.end();
  pulse["admin"] = admin != body.end() && admin->is_boolean() ? *admin : JsonValue();
  pulse["receivedAt"] = now();
  std::lock_guard lock(mu_);
  if (Session* s = findLocked(reportId)) s->pulses.push_back(std::move(pulse));
}

void RepairDesk::addResult(const std::string& reportId, const JsonValue& body) {
  JsonValue result = body;
  result["receivedAt"] = now();
  std::lock_guard lock(mu_);
  if (Session* s = findLocked(reportId)) s->results.push_back(std::move(result));
}

JsonValue RepairDesk::describeLocked(const Session& s) const {
  JsonValue j = jsonObject();
  j["reportId"] = s.reportId;
  j["token"] = s.token;
  j["open"] = s.open;
  j["queued"] = s.queued.size();
  j["handedOut"] = s.handedOut.size();
  j["pulses"] = s.pulses.size();
  j["results"] = s.results.size();
  return j;
}

JsonValue RepairDesk::describe(const std::string& reportId) const {
  std::lock_guard lock(mu_);
  const Session* s = findLocked(reportId);
  return s ? describeLocked(*s) : JsonValue();
}

JsonValue RepairDesk::describeAll() const {
  std::lock_guard lock(mu_);
  JsonValue list = JsonValue::array();
  for (const Session& s : sessions_) list.push_back(describeLocked(s));
  return list;
}

JsonValue RepairDesk::results(const std::string& reportId) const {
  std::lock_guard lock(mu_);
  const Session* s = findLocked(reportId);
  return s ? listOf(s->results) : JsonValue::array();
}

JsonValue RepairDesk::pulses(const std::string& reportId) const {
  std::lock_guard lock(mu_);
  const Session* s = findLocked(reportId);
  return s ? listOf(s->pulses) : JsonValue::array();
}

JsonValue RepairDesk::jobs(const std::string& reportId) const {
  std::lock_guard lock(mu_);
  JsonValue j = jsonObject();
  j["queued"] = JsonValue::array();
  j["handedOut"] = JsonValue::array();
  if (const Session* s = findLocked(reportId)) {
    for (const AgentJob& job : s->queued) j["queued"].push_back(jobJson(job));
    for (const AgentJob& job : s->handedOut) j["handedOut"].push_back(jobJson(job));
  }
  return j;
}

}  // namespace velto::devsite
