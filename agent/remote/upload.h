#pragma once
// The report upload: publishing a report through the App's RemoteHost, and the
// pieces that need no host (the site's reply, the address of the report's page).

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json_decode.h"
#include "base/json_decode.h"
#include "core/records.h"
#include "core/remote_host.h"

namespace velto {

/// Posts `report` as JSON to the mode's site (/api/benchmark-runs on -benchmark-site,
/// /api/diagnostics on -site) under the upload time limit and ctx. Errors: the
/// encoding's; the request's own as it is for an address that is not http(s);
/// "upload failed: ..." for no reply or a status outside 2xx, and "upload returned
/// an unexpected response" for a reply without id, access key (repair site) or a
/// page path on the site; these last set the repair status "upload-failed".
Result<PublishedReport> publishReport(RemoteHost& host, const ContextPtr& ctx, const Report& report);

/// The site's answer to a report upload; other keys are ignored.
struct UploadReply {
  std::string siteReportId;  // the site's id of the report, "id" in its reply
  std::string accessKey;
  std::string url;  // a path on the same site
};
void decodeFields(FieldReader& r, UploadReply& reply);

/// `text` escaped as a URL query value: a blank becomes "+", every byte outside
/// letters, digits and "-", "_", ".", "~" becomes %XX with capital hex digits.
std::string queryEscape(std::string_view text);

/// Whether a request can be sent to this address at all: http or https.
bool isRequestAddress(std::string_view url);

/// Whether a reply's url can be joined to the site's address without leaving the
/// site: a path starting with one "/" and holding no control characters or "\".
bool isSitePath(std::string_view url);

/// The report's page: the site without its trailing "/" followed by `url`. A
/// non-empty `accessKey` is appended as the query value "key" (after "?" when the
/// address has no query yet, else after "&").
std::string reportPageAddress(std::string_view site, std::string_view url, std::string_view accessKey);

}  // namespace velto
