// Feeds arbitrary bytes to the readers of the repair site's replies: the session
// lookup and the job poll, and for a decoded job its canonical text and signature
// check, which must never crash whatever the params hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "remote/agent_job.h"
#include "remote/site_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)velto::decodeSessionToken(body);
  const auto job = velto::decodeJobReply(body);
  if (!job.error && job.value) {
    const std::string message = velto::canonicalJob(*job.value);
    if (!job.value->params.is_null()) {
      // The canonical params are JSON that reads back as the same text.
      const std::string params = velto::stableJSON(job.value->params);
      const auto again = velto::parseJsonDocument(params, velto::JsonNumbers::kDoubles);
      if (again.error || velto::stableJSON(again.value) != params) std::abort();
    }
    (void)velto::verifyJob(*job.value);
  }
  return 0;
}
