#pragma once
// Pieces of the report upload that need no App: the site's reply and the address of
// the report's page.

#include <string>
#include <string_view>

#include "core/json_decode.h"

namespace velto {

/// Why nothing is sent with -no-upload: the error of an upload asked for anyway
/// (the upload route answers 409 with it).
inline constexpr const char* kUploadsOffError = "uploads are turned off (-no-upload)";
/// The repair status of an agent started with -no-upload, from start-up on.
inline constexpr const char* kRepairStatusUploadsOff = "upload-off";
/// The "repair" log row a run finished with -no-upload ends with.
inline constexpr const char* kUploadsOffMessage =
    "Uploads are turned off (-no-upload): the report stays on this PC and no repair channel opens.";
/// The repair status and log row after a scan report was uploaded by an unattended
/// run (-once), which opens no repair channel.
inline constexpr const char* kRepairStatusUploaded = "uploaded";
inline constexpr const char* kOnceUploadedMessage =
    "Report uploaded. An unattended run (-once) opens no repair channel.";

/// The site's answer to a report upload; other keys are ignored.
struct UploadReply {
  std::string id;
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
