#pragma once
// The words of the upload switches (-no-upload, -once) that the pages, the routes
// and the console read.

namespace velto {

/// Why nothing is sent with -no-upload: the error of an upload asked for anyway
/// (the upload route answers 409 with it).
inline constexpr const char* kUploadsOffError = "uploads are turned off (-no-upload)";
/// The "repair" log row a run finished with -no-upload ends with.
inline constexpr const char* kUploadsOffMessage =
    "Uploads are turned off (-no-upload): the report stays on this PC and no repair channel opens.";
/// The log row after a scan report was uploaded by an unattended run (-once), which
/// opens no repair channel (the repair status is then "uploaded").
inline constexpr const char* kOnceUploadedMessage =
    "Report uploaded. An unattended run (-once) opens no repair channel.";

}  // namespace velto
