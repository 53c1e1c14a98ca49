#pragma once
// Repair jobs handed out by the repair site, and the check that one may run: an
// Ed25519 signature (RFC 8032, pure) by the site's key over a canonical text of the
// job.

#include <string>
#include <string_view>

#include "base/json_decode.h"
#include "base/json_value.h"
#include "base/stable_json.h"

namespace velto {

/// One repair job.
struct AgentJob {
  std::string id;        // echoed in the result
  std::string actionId;  // a catalogue action
  JsonValue params;      // signed with the job; null when absent
  std::string nonce;     // signed with the job
  std::string signature;  // base64url without padding, 86 characters for 64 bytes
};
void decodeFields(FieldReader& r, AgentJob& job);

/// The first line of every signed job message.
inline constexpr std::string_view kJobTag = "velto-pc-repair-job-v1";

/// The message the site signs: the tag, id, action id, nonce and the canonical
/// params ("{}" when absent or null), joined by line feeds.
std::string canonicalJob(const AgentJob& job);

/// True when the job's signature verifies against the build's public key.
bool verifyJob(const AgentJob& job);

/// As verifyJob with a given public key (base64url, 32 bytes); false on any failure.
bool verifyJobWithKey(const AgentJob& job, std::string_view publicKeyBase64Url);

/// Ed25519 verification of `message` with a 32-byte key and a 64-byte signature.
/// Signatures whose S half is not below the group order are refused.
bool ed25519Verify(std::string_view publicKey, std::string_view signature, std::string_view message);

}  // namespace velto
