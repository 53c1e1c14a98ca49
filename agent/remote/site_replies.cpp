#include "remote/site_replies.h"

#include "base/json_decode.h"

namespace velto {
namespace {

struct SessionReply {
  std::string token;
};
void decodeFields(FieldReader& r, SessionReply& reply) { r.read("token", reply.token); }

}  // namespace

std::string decodeSessionToken(std::string_view body) {
  SessionReply reply;
  if (decodeFirstValue(body, reply)) return {};
  return reply.token;
}

Result<std::optional<AgentJob>> decodeJobReply(std::string_view body) {
  const Result<JsonValue> parsed = parseFirstJsonValue(body, JsonNumbers::kDoubles);
  if (parsed.error()) return parsed.error();
  if (parsed.value().is_null()) return std::nullopt;  // as good as {"job": null}
  if (!parsed.value().is_object()) {
    std::string mismatch;
    FieldReader::noteMismatch(mismatch, parsed.value(), "", "object");
    return Error(mismatch);
  }
  const auto member = parsed.value().find("job");
  if (member == parsed.value().end() || member->is_null()) return std::nullopt;
  AgentJob job;
  if (Error e = decodeInto(*member, job)) return e;
  return job;
}

}  // namespace velto
