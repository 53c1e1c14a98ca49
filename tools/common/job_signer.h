#pragma once
// Signing repair jobs with an Ed25519 private key. Only the local site stand-in and
// the tests sign; the agent itself only verifies.

#include <optional>
#include <string>
#include <string_view>

#include "remote/agent_job.h"

namespace velto::devtools {

/// The 64-byte Ed25519 signature of `message` with a 32-byte seed, or none on failure.
std::optional<std::string> ed25519Sign(std::string_view seed, std::string_view message);

/// Sets job.signature to the base64url signature of canonicalJob(job) made with the
/// seed given as base64url text. False when the seed is unusable.
bool signJob(AgentJob& job, std::string_view seedBase64Url);

/// The test key pair's seed, read from tests/fixtures/keys (path fixed at build time).
std::string testSigningSeed();

}  // namespace velto::devtools
