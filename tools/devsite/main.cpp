// devsite: the local stand-in of the repair site and the benchmark site. It serves
// on loopback only, prints its address, and stops on Ctrl+C or a termination request.
//
//   devsite [-addr 127.0.0.1:0] [-data DIR] [-base-path /sub] [-faults JSON]
//           [-job-seed-file FILE]
#include <cstdio>
#include <fstream>
#include <string>

#include "base/flags.h"
#include "base/json_value.h"
#include "base/random.h"
#include "base/utf8.h"
#include "devsite/dev_site.h"
#include "platform/command_args.h"
#include "platform/paths.h"
#include "platform/signals.h"

namespace {

using namespace velto;

// A new folder under the system's temporary folder for this run's reports.
std::string newDataFolder() {
  unsigned char raw[6] = {};
  std::string suffix;
  if (strongRandomBytes(raw, sizeof raw)) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (unsigned char c : raw) {
      suffix += kDigits[c >> 4];
      suffix += kDigits[c & 15];
    }
  }
  return pathToUtf8(platform::tempDir() / ("velto-devsite-" + suffix));
}

}  // namespace

int main(int argc, char** argv) {
  FlagSet flags("devsite");
  std::string addr, data, basePath, faults, seedFile;
  flags.stringFlag("addr", &addr, "127.0.0.1:0", "loopback host:port to listen on (port 0 picks a free one)");
  flags.stringFlag("data", &data, "", "folder for received reports (default: a new temporary folder)");
  flags.stringFlag("base-path", &basePath, "", "serve the site's routes below this path, e.g. /site");
  flags.stringFlag("faults", &faults, "", "fault switches as JSON, e.g. {\"GET /api/speed\":{\"status\":204}}");
  flags.stringFlag("job-seed-file", &seedFile, "",
                   "file holding the Ed25519 seed (base64url) that repair jobs are signed with (default: the test key)");
  const FlagSet::Outcome parsed = flags.parse(platform::commandArguments(argc, argv));
  if (parsed.status == FlagSet::Status::kHelp) {
    std::fputs(flags.usage().c_str(), stdout);
    return 0;
  }
  if (parsed.status == FlagSet::Status::kError) {
    std::fprintf(stderr, "%s\n%s", parsed.error.c_str(), flags.usage().c_str());
    return 2;
  }

  devsite::DevSiteOptions options;
  options.dataDir = data.empty() ? newDataFolder() : data;
  options.basePath = basePath;
  if (!seedFile.empty()) {
    std::ifstream in(devsite::pathFromUtf8(seedFile));
    in >> options.jobSigningSeed;
    if (options.jobSigningSeed.empty()) {
      std::fprintf(stderr, "devsite: -job-seed-file: cannot read a seed from %s\n", seedFile.c_str());
      return 2;
    }
  }
  devsite::DevSite site(options);
  if (!faults.empty()) {
    const Result<JsonValue> table = parseJsonDocument(faults);
    const Error e = table.error() ? table.error() : site.faults().replace(table.value());
    if (e) {
      std::fprintf(stderr, "devsite: -faults: %s\n", e.text().c_str());
      return 2;
    }
  }

  platform::ShutdownSignals signals;
  if (Error e = site.start(addr)) {
    std::fprintf(stderr, "devsite: %s\n", e.text().c_str());
    return 1;
  }
  std::printf("devsite listening on %s\n", site.url().c_str());
  std::printf("devsite data folder: %s\n", options.dataDir.c_str());
  std::fflush(stdout);
  signals.wait();
  site.stop();
  std::printf("devsite stopped\n");
  return 0;
}
