#pragma once
// Decoders of the repair site's reply bodies, apart from the requests that fetch
// them, so that they can be read (and fuzzed) without a network.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "remote/agent_job.h"

namespace velto {

/// The token of a session lookup's reply {"token": text} (first JSON value of the
/// body), or "" when the body is no such object. An empty token also means no session.
std::string decodeSessionToken(std::string_view body);

/// The job of a job poll's reply {"job": {...}} (first JSON value of the body). No job
/// for null, {} or {"job": null}; an error for text that is no JSON, a value that is
/// not an object, or a job member of the wrong kind. Numbers are held as doubles, so
/// the canonical text renders 1, 1.0 and 1e0 alike.
Result<std::optional<AgentJob>> decodeJobReply(std::string_view body);

}  // namespace velto
