#pragma once
// What the program says about the build it came from: `-version` prints it, the
// report's environment carries it under "build", and the State and the banner show
// the signature.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_value.h"

namespace velto {

/// The facts of one build. Empty texts and a zero time are facts not recorded (a
/// development build records no commit; tests give what they compare).
struct BuildFacts {
  std::string version;               // the project's version, "1.0.0"
  std::string commit;                // the source commit, "" when not recorded
  std::int64_t sourceDateEpoch = 0;  // the commit's time (seconds since 1970), 0 when not recorded
  std::string gpuSha256;             // SHA-256 of the embedded velto-gpu program, lower-case hex
  std::string signature;             // "Signed by <subject>", "Unsigned build", ... (platform/code_signature.h)
};

/// This build's facts: the version, commit and time compiled in, the SHA-256 of the
/// embedded program's bytes, and the signature text the caller read at start-up.
BuildFacts thisBuild(std::string_view gpuImage, std::string signature);

/// The build date as UTC RFC 3339 text, or "" when not recorded.
std::string buildDate(const BuildFacts& facts);

/// The `-version` text: "VeltoPcRepair <version>", then one "<fact>: <value>" line each
/// for the commit, the build date, the embedded program's SHA-256 and the signature.
std::string versionText(const BuildFacts& facts);

/// {"builtAt", "commit", "gpuSha256", "signature", "version"}; a fact not recorded is null.
JsonValue buildFactsJson(const BuildFacts& facts);

}  // namespace velto
