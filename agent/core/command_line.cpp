#include "core/command_line.h"

#include "core/build_config.h"
#include "core/flags.h"

namespace velto {

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine out;
  CommandLine& line = out.line;
  Settings& s = line.settings;

  FlagSet flags("VeltoPcRepair");
  flags.stringFlag("addr", &line.addr, kDefaultAddr, "local address for the test UI");
  flags.stringFlag("site", &s.site, build::kRepairSite, "site used for scan uploads and scan network tests");
  flags.stringFlag("benchmark-site", &s.benchmarkSite, build::kBenchmarkSite,
                   "benchmark result site used in benchmark mode");
  flags.intFlag("memory-mb", &s.memoryMB, 256, "memory buffer size in MB");
  flags.intFlag("disk-mb", &s.diskMB, 256, "temporary storage file size in MB");
  flags.boolFlag("no-open", &s.noOpen, false, "do not open a browser");
  flags.stringFlag("mode", &s.mode, kDefaultMode, "scan or benchmark");
  flags.stringFlag("latency-target", &s.latencyTarget, "1.1.1.1:443", "host:port of the network latency probe");
  flags.boolFlag("confirm-repairs", &s.confirmRepairs, false,
                 "scan mode: each signed repair job waits for Allow on this PC's page and runs nothing when "
                 "declined or left unanswered for 10 minutes");

  const FlagSet::Outcome parsed = flags.parse(args);
  switch (parsed.status) {
    case FlagSet::Status::kParsed:
      out.run = true;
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

std::string productName(const std::string& mode) {
  return mode == "benchmark" ? "Velto PC Benchmark" : "Velto PC Repair";
}

}  // namespace velto
