// Feeds arbitrary bytes to the readers of the sites' replies: the upload's, the
// session lookup's and the job poll's, and for a decoded job its canonical text and
// signature check, which must never crash whatever the params hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "remote/agent_job.h"
#include "remote/site_replies.h"
#include "remote/upload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  velto::UploadReply reply;
  if (!velto::decodeDocument(body, reply) && velto::isSitePath(reply.url)) {
    // A reply's page address never leaves the site it came from.
    static constexpr std::string_view kSite = "https://repair.velto.example";
    const std::string page = velto::reportPageAddress(kSite, reply.url, reply.accessKey);
    if (!page.starts_with(std::string(kSite) + "/")) std::abort();
  }
  (void)velto::decodeSessionToken(body);
  const auto job = velto::decodeJobReply(body);
  if (!job.error() && job.value()) {
    const std::string message = velto::canonicalJob(*job.value());
    velto::fuzz::mustBeShallow(job.value()->params);
    if (!job.value()->params.is_null()) {
      // The canonical params are JSON that reads back as the same text.
      const std::string params = velto::stableJSON(job.value()->params);
      const auto again = velto::parseJsonDocument(params, velto::JsonNumbers::kDoubles);
      if (again.error() || velto::stableJSON(again.value()) != params) std::abort();
    }
    (void)velto::verifyJob(*job.value());
  }
  return 0;
}
