#include "core/command_line.h"

#include "base/build_config.h"
#include "base/flags.h"

namespace velto {
namespace {

constexpr const char* kBadModeText = "mode must be scan or benchmark\n";

}  // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine out;
  CommandLine& line = out.line;
  Settings& s = line.settings;

  std::string mode;
  bool version = false;
  FlagSet flags("VeltoPcRepair");
  flags.stringFlag("addr", &line.addr, kDefaultAddr, "local address for the test UI");
  flags.stringFlag("site", &s.site, build::kRepairSite, "site used for scan uploads and scan network tests");
  flags.stringFlag("benchmark-site", &s.benchmarkSite, build::kBenchmarkSite,
                   "benchmark result site used in benchmark mode");
  flags.intFlag("memory-mb", &s.memoryMB, 256, "memory buffer size in MB");
  flags.intFlag("disk-mb", &s.diskMB, 256, "temporary storage file size in MB");
  flags.boolFlag("no-open", &s.noOpen, false, "do not open a browser");
  flags.stringFlag("mode", &mode, kDefaultMode, "scan or benchmark");
  flags.stringFlag("latency-target", &s.latencyTarget, "1.1.1.1:443", "host:port of the network latency probe");
  flags.boolFlag("no-upload", &s.noUpload, false,
                 "keep reports on this PC: no upload and no repair channel; only the network test's own "
                 "transfers reach the site");
  flags.boolFlag("once", &s.once, false,
                 "unattended: run once at start-up without a browser, print each stage's result, wait for the "
                 "upload and exit (0 done, 1 error, 130 Ctrl+C); no repair channel");
  flags.boolFlag("confirm-repairs", &s.confirmRepairs, false,
                 "scan mode: each signed repair job waits for Allow on this PC's page and runs nothing when "
                 "declined or left unanswered for 10 minutes");
  flags.boolFlag("version", &version, false,
                 "print the version, the source commit, the build date, the SHA-256 of the embedded velto-gpu "
                 "and the signature state, then exit");

  const FlagSet::Outcome parsed = flags.parse(args);
  switch (parsed.status) {
    case FlagSet::Status::kParsed:
      if (version) {
        out.showVersion = true;
        out.exitStatus = 0;
      } else if (const std::optional<Mode> parsedMode = parseMode(mode)) {
        s.mode = *parsedMode;
        out.run = true;
        // Nobody is at an unattended run's page: it opens no browser, and the checks
        // that wait for the page (display, audio) are left out as with -no-open.
        if (s.once) s.noOpen = true;
      } else {
        out.exitStatus = 2;
        out.diagnostics = kBadModeText;
      }
      break;
    case FlagSet::Status::kHelp:
      out.exitStatus = 0;
      out.diagnostics = flags.usage();
      break;
    case FlagSet::Status::kError:
      out.exitStatus = 2;
      out.diagnostics = parsed.error + "\n" + flags.usage();
      break;
  }
  return out;
}

std::string productName(Mode mode) {
  return mode == Mode::Benchmark ? "Velto PC Benchmark" : "Velto PC Repair";
}

}  // namespace velto
